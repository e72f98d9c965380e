// load.cpp - get_response: open the file through its kept index, select one
// channel epoch, finish it and build its records.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "channel/rules.hpp"
#include "elog.h"
#include "index/index.hpp"
#include "load/load.hpp"
#include "records/records.hpp"

namespace resp {
namespace {

bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}


// Split "PATH#SELECTOR" unless the name exists as given.
void split_name(const std::string &name, std::string &path, std::string &selector, bool &has_selector) {
    path = name;
    has_selector = false;
    if (exists(name)) return;
    auto hash = name.rfind('#');
    if (hash == std::string::npos) return;
    path = name.substr(0, hash);
    selector = name.substr(hash + 1);
    has_selector = true;
}

} // namespace

namespace {

bool same_channel(const Candidate &a, const Candidate &b) {
    return a.net == b.net && a.sta == b.sta && a.loc == b.loc && a.cha == b.cha;
}

// A selector can name c's channel: the file gives it every code.
bool has_code(const Candidate &c) { return !c.net.empty() && !c.sta.empty() && !c.cha.empty(); }

// Whether a selector naming c may also pick o: one of the same channel, or
// any other epoch when c has no code (the selector then names none).
bool competes(const Candidate &o, const Candidate &c) {
    return &o != &c && (!has_code(c) || same_channel(o, c));
}

// A whole second inside c that no competing epoch holds: c's own start,
// else the end of an epoch that overlaps c's beginning.  False when c lies
// inside another epoch, so that no time picks it alone.
bool own_time(const Candidate &c, const std::vector<Candidate> &all, Time &t) {
    std::vector<Time> tries;
    if (!std::isinf(c.start)) tries.push_back(std::ceil(c.start));
    for (const Candidate &o : all)
        if (competes(o, c) && o.end > c.start && o.end < c.end) tries.push_back(std::ceil(o.end));
    std::sort(tries.begin(), tries.end());
    for (Time x : tries) {
        if (!(c.start <= x && x < c.end)) continue;
        bool alone = true;
        for (const Candidate &o : all)
            if (competes(o, c) && o.start <= x && x < o.end) {
                alone = false;
                break;
            }
        if (alone) {
            t = x;
            return true;
        }
    }
    return false;
}

// A bound of an exact epoch selector.
std::string bound_text(Time t) { return std::isinf(t) ? "open" : format_time(t); }

// "  PATH#SELECTOR  (START to END)": the selector loads c alone.  It is
// "@TIME" where a time picks c alone, the code alone where c is the only
// epoch of its channel and has no start, else "@START/END".
} // namespace

std::string epoch_selector(const Candidate &c, const std::vector<Candidate> &all, bool *twin) {
    bool rival = false;
    if (twin) *twin = false;
    for (const Candidate &o : all)
        if (competes(o, c)) {
            rival = true;
            if (twin && o.start == c.start && o.end == c.end) *twin = true;
        }
    std::string sel = has_code(c) ? channel_code(c) : std::string();
    Time t = 0;
    if (own_time(c, all, t)) sel += "@" + format_time(t);
    else if (rival || !std::isinf(c.start)) sel += "@" + bound_text(c.start) + "/" + bound_text(c.end);
    return sel;
}

namespace {

std::string candidate_line(const std::string &path, const Candidate &c, const std::vector<Candidate> &all) {
    bool twin = false;
    const std::string sel = epoch_selector(c, all, &twin);
    std::string s = "  " + path;
    if (!sel.empty()) s += "#" + sel;
    s += "  (" + (std::isinf(c.start) ? std::string("-") : format_time(c.start)) + " to " + format_time(c.end) + ")";
    if (c.no_response) s += "  no response";
    if (twin) s += "  same channel and epoch as another: no selector picks it alone";
    return s;
}

std::string list_candidates(const std::string &path, const std::vector<const Candidate *> &cs,
                            const std::vector<Candidate> &all) {
    std::string out;
    std::size_t shown = 0;
    for (const Candidate *c : cs) {
        if (shown == 20) {
            out += "\n  ... and " + std::to_string(cs.size() - 20) + " more";
            break;
        }
        out += "\n" + candidate_line(path, *c, all);
        ++shown;
    }
    return out;
}

} // namespace

Selected select_channel(const std::string &name) {
    std::string path, seltext;
    bool has_selector;
    split_name(name, path, seltext, has_selector);
    Selector sel;
    if (has_selector) sel = parse_selector(name, seltext);

    IndexedFile file = open_indexed(path);
    ReadResult rr = read_indexed(file, sel);
    if (rr.matched.size() == 1) {
        Selected out{std::move(rr.matched.front()), path};
        finish_channel(out.channel);
        return out;
    }

    std::vector<const Candidate *> cs;
    if (rr.matched.empty()) {
        for (const auto &c : rr.candidates) cs.push_back(&c);
        if (cs.empty()) fail(Code::NotResponse, path + ": the file holds no response");
        fail(Code::Selection, path + ": no channel epoch matches '" + seltext + "'; the file holds " +
             std::to_string(cs.size()) + ":" + list_candidates(path, cs, rr.candidates));
    }
    for (const auto &c : rr.candidates)
        if (sel.matches(c.net, c.sta, c.loc, c.cha, c.start, c.end)) cs.push_back(&c);
    fail(Code::Selection, path + ": " + std::to_string(rr.matched.size()) + " channel epochs match" +
         (has_selector ? " '" + seltext + "'" : std::string()) + "; choose one with a selector:" +
         list_candidates(path, cs, rr.candidates));
}

} // namespace resp

extern "C" int get_response(const char *filename, Response **response) {
    using namespace resp;
    const PublicCall call;
    std::string name;
    try {
        if (!filename) {
            log_failure(Code::Argument, "get_response: no file name");
            return RESPONSE_ERR;
        }
        if (!response) {
            log_failure(Code::Argument, "get_response: no place for the result");
            return RESPONSE_ERR;
        }
        name = filename;
        Selected sel = select_channel(name);
        *response = build_response(sel.channel, name, sel.path);
        return RESPONSE_OK;
    } catch (...) {
        log_exception();
    }
    log_line("no response loaded from '" + name + "'");
    return RESPONSE_ERR;
}
