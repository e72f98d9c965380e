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
#include <tuple>
#include <utility>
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

} // namespace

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

namespace {

// A selector can name c's channel: the file gives it every code.
bool has_code(const Candidate &c) { return !c.net.empty() && !c.sta.empty() && !c.cha.empty(); }

bool code_less(const Candidate &a, const Candidate &b) {
    return std::tie(a.net, a.sta, a.loc, a.cha) < std::tie(b.net, b.sta, b.loc, b.cha);
}

// A bound of an exact epoch selector.
std::string bound_text(Time t) { return std::isinf(t) ? "open" : format_time(t); }

// The epochs that a selector naming one of them may also pick: those of one
// channel, or for an epoch without codes every epoch of the file (its
// selector then names no code).
struct Rivals {
    const std::vector<Candidate> &all;
    std::vector<std::size_t> set;  // positions in all

    // For each epoch e of the set that wants one (want[e]), the first whole
    // second inside it that no other epoch of the set holds, tried in this
    // order: e's start rounded up, then the ends of the others that lie
    // inside e, rounded up.  Such a second lies where e is the one
    // epoch of the set (cover 1), so a sweep over the set's starts and ends
    // finds those pieces, each owned by one epoch, in time order; a piece
    // [a, b) holds a try when the least try of at least a is below b.
    void own_times(const std::vector<bool> &want, std::vector<Time> &own, std::vector<bool> &found) const {
        struct Event {
            Time t;
            int delta;
            std::size_t who;
        };
        std::vector<Event> events;
        std::vector<Time> ends;
        events.reserve(2 * set.size());
        ends.reserve(set.size());
        for (std::size_t i : set) {
            const Candidate &c = all[i];
            if (c.start < c.end) {  // else it holds no second
                events.push_back({c.start, 1, i});
                events.push_back({c.end, -1, i});
            }
            if (!std::isnan(c.end)) ends.push_back(c.end);
        }
        std::sort(events.begin(), events.end(), [](const Event &x, const Event &y) { return x.t < y.t; });
        std::sort(ends.begin(), ends.end());
        std::size_t covering = 0, sum = 0;  // the epochs holding the piece, and the sum of their positions
        for (std::size_t k = 0; k < events.size();) {
            const Time a = events[k].t;
            for (; k < events.size() && events[k].t == a; ++k) {
                covering += static_cast<std::size_t>(events[k].delta);
                sum += events[k].delta > 0 ? events[k].who : -events[k].who;
            }
            const Time b = k < events.size() ? events[k].t : kOpenEnd;
            if (covering != 1 || !(a < b) || !want[sum] || found[sum]) continue;
            const Candidate &c = all[sum];
            // A try x = ceil(p) is at least a when p > ceil(a) - 1.
            const Time lo = std::ceil(a) - 1;
            Time p = kOpenEnd;
            if (!std::isinf(c.start) && c.start > lo) p = c.start;
            const auto e = std::upper_bound(ends.begin(), ends.end(), std::max(c.start, lo));
            if (e != ends.end() && *e < c.end && *e < p) p = *e;
            if (std::isinf(p) || !(std::ceil(p) < b)) continue;
            own[sum] = std::ceil(p);
            found[sum] = true;
        }
    }

    // Epochs of the set with the bounds of another of it.
    void twins(std::vector<bool> &twin) const {
        std::vector<std::size_t> order;
        for (std::size_t i : set)
            if (!std::isnan(all[i].start) && !std::isnan(all[i].end)) order.push_back(i);
        auto bounds = [&](std::size_t i) { return std::pair(all[i].start, all[i].end); };
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return bounds(x) < bounds(y); });
        for (std::size_t j = 1; j < order.size(); ++j)
            if (bounds(order[j]) == bounds(order[j - 1])) twin[order[j]] = twin[order[j - 1]] = true;
    }
};

} // namespace

std::vector<EpochName> epoch_selectors(const std::vector<Candidate> &all) {
    const std::size_t n = all.size();
    std::vector<Time> own(n, 0);
    std::vector<bool> found(n, false), twin(n, false), coded(n), rival(n, false);
    for (std::size_t i = 0; i < n; ++i) coded[i] = has_code(all[i]);

    // The epochs of each channel, in code order.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i)
        if (coded[i]) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return code_less(all[x], all[y]); });
    for (std::size_t j = 0; j < order.size();) {
        Rivals r{all, {}};
        do r.set.push_back(order[j++]);
        while (j < order.size() && !code_less(all[r.set.front()], all[order[j]]));
        r.own_times(coded, own, found);
        r.twins(twin);
        for (std::size_t i : r.set) rival[i] = r.set.size() > 1;
    }
    // An epoch without codes competes with every other.
    if (std::find(coded.begin(), coded.end(), false) != coded.end()) {
        Rivals r{all, {}};
        for (std::size_t i = 0; i < n; ++i) r.set.push_back(i);
        std::vector<bool> uncoded(n), twin_all(n, false);
        for (std::size_t i = 0; i < n; ++i) uncoded[i] = !coded[i];
        r.own_times(uncoded, own, found);
        r.twins(twin_all);
        for (std::size_t i = 0; i < n; ++i)
            if (!coded[i]) twin[i] = twin_all[i], rival[i] = n > 1;
    }

    std::vector<EpochName> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Candidate &c = all[i];
        std::string &sel = out[i].selector;
        if (coded[i]) sel = channel_code(c);
        if (found[i]) sel += "@" + format_time(own[i]);
        else if (rival[i] || !std::isinf(c.start)) sel += "@" + bound_text(c.start) + "/" + bound_text(c.end);
        out[i].twin = twin[i];
    }
    return out;
}

namespace {

std::string candidate_line(const std::string &path, const Candidate &c, const EpochName &name) {
    std::string s = "  " + path;
    if (!name.selector.empty()) s += "#" + name.selector;
    s += "  (" + (std::isinf(c.start) ? std::string("-") : format_time(c.start)) + " to " + format_time(c.end) + ")";
    if (c.no_response) s += "  no response";
    if (name.twin) s += "  same channel and epoch as another: no selector picks it alone";
    return s;
}

std::string list_candidates(const std::string &path, const std::vector<const Candidate *> &cs,
                            const std::vector<Candidate> &all) {
    const std::vector<EpochName> names = epoch_selectors(all);
    std::string out;
    std::size_t shown = 0;
    for (const Candidate *c : cs) {
        if (shown == 20) {
            out += "\n  ... and " + std::to_string(cs.size() - 20) + " more";
            break;
        }
        out += "\n" + candidate_line(path, *c, names[static_cast<std::size_t>(c - all.data())]);
        ++shown;
    }
    return out;
}

} // namespace

Name read_name(const std::string &name) {
    Name n;
    if (name.size() > kMaxPathBytes + 1 + kMaxSelectorBytes)
        fail(Code::Argument, shortened(name) + ": too long for a name (at most " + std::to_string(kMaxPathBytes) +
             " bytes of path and " + std::to_string(kMaxSelectorBytes) + " of selector)");
    split_name(name, n.path, n.selector, n.has_selector);
    if (n.selector.size() > kMaxSelectorBytes)
        fail(Code::Argument, shortened(name) + ": selector of " + std::to_string(n.selector.size()) +
             " bytes; at most " + std::to_string(kMaxSelectorBytes));
    if (n.has_selector) n.sel = parse_selector(name, n.selector);
    return n;
}

void fail_no_match(const std::string &path, const std::string &selector, const std::vector<Candidate> &all) {
    std::vector<const Candidate *> cs;
    for (const auto &c : all) cs.push_back(&c);
    if (cs.empty()) fail(Code::NotResponse, path + ": the file holds no response");
    fail(Code::Selection, path + ": no channel epoch matches '" + selector + "'; the file holds " +
         std::to_string(cs.size()) + ":" + list_candidates(path, cs, all));
}

Selected select_channel(const std::string &name) {
    const Name n = read_name(name);
    const std::string &path = n.path, &seltext = n.selector;
    const Selector &sel = n.sel;

    IndexedFile file = open_indexed(path);
    ReadResult rr = read_indexed(file, sel);
    if (rr.matched.size() == 1) {
        Selected out{std::move(rr.matched.front()), path};
        finish_channel(out.channel);
        return out;
    }

    if (rr.matched.empty()) fail_no_match(path, seltext, rr.candidates);
    std::vector<const Candidate *> cs;
    for (const auto &c : rr.candidates)
        if (sel.matches(c.net, c.sta, c.loc, c.cha, c.start, c.end)) cs.push_back(&c);
    fail(Code::Selection, path + ": " + std::to_string(rr.matched.size()) + " channel epochs match" +
         (n.has_selector ? " '" + seltext + "'" : std::string()) + "; choose one with a selector:" +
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
    log_line("no response loaded from '" + shortened(name) + "'");
    return RESPONSE_ERR;
}
