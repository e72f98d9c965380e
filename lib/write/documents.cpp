// documents.cpp - the calls of writer.h: the epochs that names give, each
// read in full and written in turn, into a file or into memory.
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/calls.hpp"
#include "channel/rules.hpp"
#include "index/index.hpp"
#include "load/load.hpp"
#include "readers/reader.hpp"
#include "write/combine.hpp"
#include "write/writer.hpp"
#include "writer.h"

namespace resp {
namespace {

// The epochs that one name gives, in file order: every epoch of the file
// with a response, or those its selector matches.  They are walked through
// the file's index, where its format has one, so that a whole inventory is
// written holding one epoch and the index; each is read alone with a
// selector of its code and bounds.
class NamedEpochs {
public:
    explicit NamedEpochs(const std::string &name) : name_(name) {
        const auto hash = name.rfind('#');
        path_ = hash == std::string::npos ? name : name.substr(0, hash);
        if (hash != std::string::npos) sel_ = parse_selector(name, name.substr(hash + 1));
        file_ = open_indexed(path_);
        // A read that converts nothing makes the index (or, for a format
        // without one, lists the candidates).
        ReadResult rr = read_indexed(file_, ReadRequest());
        if (!file_.index) listed_ = std::move(rr.candidates);
        whole_ = !file_.index && listed_.empty();
    }

    // The epochs to write.
    std::size_t count() const {
        if (whole_) return 1;
        std::size_t n = 0;
        each([&](std::size_t) { ++n; });
        if (n == 0) fail(Code::Selection, name_ + ": no channel epoch with a response to write");
        return n;
    }

    // Each epoch to write, read in full and finished, handed to f; fails
    // when the name gives none with a response.
    template <class F> void write(F &&f) {
        each_read(f);
        if (given_ == 0) fail(Code::Selection, name_ + ": no channel epoch with a response to write");
    }

private:
    template <class F> void each_read(F &&f) {
        if (whole_) {
            given(select_channel(name_).channel, f);
            return;
        }
        if (file_.index) {
            each([&](std::size_t i) { alone(i, f); });
            return;
        }
        // A format without an index is read whole at every read: one
        // listing pass hands up each epoch in file order; one that it
        // lists without its value lists is read alone.
        std::vector<bool> wanted(size(), false);
        each([&](std::size_t i) { wanted[i] = true; });
        ReadRequest listing;
        listing.listing = [&](Listed &l) {
            if (l.position >= wanted.size() || !wanted[l.position]) return;
            if (!l.channel) fail(Code::Malformed, l.error);
            for (const Stage &st : l.channel->stages)
                if (st.lists_left_out) return alone(l.position, f);
            finish_channel(*l.channel);
            given(*l.channel, f);
        };
        read_indexed(file_, listing);
    }

    std::string name_, path_;
    std::optional<Selector> sel_;
    IndexedFile file_;
    std::vector<Candidate> listed_;  // the candidates of a file without an index
    bool whole_ = false;             // a document of one epoch without codes (JSON): loaded by its name
    std::size_t given_ = 0;          // epochs handed to the writer

    std::size_t size() const { return file_.index ? file_.index->epochs.size() : listed_.size(); }
    const Candidate &at(std::size_t i) const { return file_.index ? file_.index->epochs[i].cand : listed_[i]; }

    // A finished epoch handed to f, unless it has no stages: a file may give
    // an epoch no response without its listing saying so.
    template <class F> void given(const Channel &ch, F &&f) {
        if (ch.stages.empty()) return;
        ++given_;
        f(ch);
    }

    // Epoch i read alone, with a selector of its code and bounds, finished
    // and handed to f.
    template <class F> void alone(std::size_t i, F &&f) {
        const Candidate &c = at(i);
        Selector one;
        one.has_code = true;
        one.net = c.net, one.sta = c.sta, one.loc = c.loc, one.cha = c.cha;
        one.has_epoch = true;
        one.epoch_start = c.start;
        one.epoch_end = c.end;
        ReadResult rr = read_indexed(file_, one);
        // Twins (epochs of one code with the same bounds) are read
        // together, in file order: this one is the rank-th of them.
        std::size_t rank = 0;
        if (rr.matched.size() > 1)
            for (std::size_t j = 0; j < i; ++j)
                if (same_epoch(at(j), c)) ++rank;
        if (rank >= rr.matched.size())
            fail(Code::Internal, path_ + ": epoch " + channel_code(c) + " is not read back from its index");
        Channel &ch = rr.matched[rank];
        finish_channel(ch);
        given(ch, f);
    }

    static bool same_epoch(const Candidate &a, const Candidate &b) {
        return a.start == b.start && a.end == b.end && a.net == b.net && a.sta == b.sta && a.loc == b.loc &&
               a.cha == b.cha;
    }

    // f(i) for each epoch i to write.  An epoch whose dates do not parse
    // (which listings leave out) is one to write unless the selector names
    // another code: its read then fails, naming the place, as a conversion
    // must not drop an epoch unsaid.
    template <class F> void each(F &&f) const {
        for (std::size_t i = 0; i < size(); ++i) {
            if (file_.index && !file_.index->epochs[i].listed) {
                if (!sel_ || sel_->matches_code(at(i).net, at(i).sta, at(i).loc, at(i).cha)) f(i);
                continue;
            }
            const Candidate &c = at(i);
            if (c.no_response) continue;
            if (sel_ && !sel_->matches(c.net, c.sta, c.loc, c.cha, c.start, c.end)) continue;
            f(i);
        }
    }
};

// The channel's sensitivity restated at f (Hz), 0 its own stated frequency.
void restated(Channel &c, double f) {
    if (f == 0) restate_sensitivity(c);
    else restate_sensitivity(c, f);
}

void write_document(const char *const *names, int n, int format, const ResponseWriteOptions *options,
                    std::ostream &out) {
    if (n < 0 || (n > 0 && !names)) fail(Code::Argument, "no names to write");
    if (format < static_cast<int>(WriteFormat::StationXML) || format > static_cast<int>(WriteFormat::JSON))
        fail(Code::Argument, "unknown format " + std::to_string(format));
    std::size_t total = 0;
    for (int i = 0; i < n; ++i) {
        if (!names[i]) fail(Code::Argument, "a null name");
        total += NamedEpochs(names[i]).count();
    }
    const ResponseWriteOptions none{};
    const ResponseWriteOptions &o = options ? *options : none;
    auto w = make_writer(static_cast<WriteFormat>(format), out, WriteOptions{});
    const int all = total > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(total);
    int written = 0;
    for (int i = 0; i < n; ++i)
        NamedEpochs(names[i]).write([&](const Channel &c) {
            if (o.restate_sensitivity) {
                Channel restated_channel = c;
                restated(restated_channel, o.restate_frequency);
                w->add(restated_channel);
            } else {
                w->add(c);
            }
            ++written;
            if (o.progress && o.progress(o.context, written, all) != 0)
                fail(Code::Argument, "the write was stopped after " + std::to_string(written) + " of " +
                     std::to_string(all) + " epochs");
        });
    w->finish();
    if (!out) fail(Code::Open, "the document could not be written");
}

// The names for the closing line of a failed write ("nothing read from
// 'A', 'B', 'C', ...'"): the first three.
std::string names_shown(const char *const *names, int n) {
    std::string out;
    for (int i = 0; names && i < n && i < 3 && names[i]; ++i) out += (i ? "', '" : "") + shortened(names[i]);
    return n > 3 ? out + "', ..." : out;
}

// A document written by write into the file to ("": standard output), whole
// or not at all: it goes to a file beside to first.
template <class Write> void into_output(const std::string &to, Write &&write) {
    if (to.empty()) {
        write(std::cout);
        std::cout.flush();
        if (!std::cout) fail(Code::Open, "standard output: the document could not be written");
        return;
    }
    // A device or a pipe (/dev/null, a FIFO) is written as the document
    // goes: no file can be put in its place.
    struct stat st;
    if (::stat(to.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        std::ofstream f(to, std::ios::binary);
        if (!f) fail(Code::Open, to + ": cannot be written");
        write(f);
        f.close();
        if (!f) fail(Code::Open, to + ": cannot be written");
        return;
    }
    const std::string part = to + ".part";
    try {
        std::ofstream f(part, std::ios::binary | std::ios::trunc);
        if (!f) fail(Code::Open, part + ": cannot be written");
        write(f);
        f.close();
        if (!f) fail(Code::Open, part + ": cannot be written");
        if (std::rename(part.c_str(), to.c_str()) != 0) fail(Code::Open, to + ": cannot be written");
    } catch (...) {
        std::remove(part.c_str());
        throw;
    }
}

// The text of a document into *text, released with response_text_free.
void into_text(const std::string &s, char **text) {
    char *t = static_cast<char *>(std::malloc(s.size() + 1));
    if (!t) throw std::bad_alloc();
    std::memcpy(t, s.data(), s.size() + 1);
    *text = t;
}

// ---------------------------------------------------------------- combining

// A time of a combination: "" (or null) and "open" for none, as selectors write it.
Time combination_time(const char *text, bool end) {
    const std::string t = text ? std::string(trim(text)) : std::string();
    if (t.empty() || t == "open") return end ? kOpenEnd : kNoStart;
    Time v;
    if (!parse_time(t, v))
        fail(Code::Argument, std::string("combination: ") + (end ? "end" : "start") + " " + quote(t) +
                                 " is not a time (YYYY-MM-DD[THH:MM:SS] or YYYY,DDD[,HH:MM:SS])");
    return v;
}

void write_combination(const char *sensor, const char *datalogger, const ResponseCombination *k, int format,
                       const ResponseWriteOptions *options, std::ostream &out) {
    if (!sensor || !datalogger) fail(Code::Argument, "combination: no sensor or no datalogger name");
    if (!k || !k->code) fail(Code::Argument, "combination: no code for the combined channel");
    if (format < static_cast<int>(WriteFormat::StationXML) || format > static_cast<int>(WriteFormat::JSON))
        fail(Code::Argument, "unknown format " + std::to_string(format));
    CombineRequest r;
    const std::string code = k->code;
    std::vector<std::string> parts;
    for_each_piece(code, '.', [&](std::string_view part) { parts.emplace_back(part); });
    if (parts.size() != 4 || parts[1].empty() || parts[3].empty())
        fail(Code::Argument, "combination: the code " + quote(code) + " is not NET.STA.LOC.CHA");
    r.net = parts[0], r.sta = parts[1], r.loc = location_code(parts[2]), r.cha = parts[3];
    r.start = combination_time(k->start, false);
    r.end = combination_time(k->end, true);
    if (!(r.start < r.end)) fail(Code::Argument, "combination: the epoch ends before it starts");
    if (k->sensitivity_frequency != 0) r.sensitivity_frequency = k->sensitivity_frequency;
    if (!(std::isnan(r.sensitivity_frequency) || r.sensitivity_frequency > 0))
        fail(Code::Argument, "combination: a sensitivity frequency above 0 Hz, not " +
                                 shortest(r.sensitivity_frequency));
    const Channel c = combine_channels(select_channel(sensor).channel, select_channel(datalogger).channel, r);
    auto w = make_writer(static_cast<WriteFormat>(format), out, WriteOptions{});
    w->add(c);
    if (options && options->progress) options->progress(options->context, 1, 1);
    w->finish();
    if (!out) fail(Code::Open, "the document could not be written");
}

} // namespace
} // namespace resp

extern "C" int response_format(const char *name) {
    resp::WriteFormat f;
    return name && resp::format_named(name, f) ? static_cast<int>(f) : -1;
}

extern "C" int response_write(const char *const *names, int n, int format, const char *output,
                              const ResponseWriteOptions *options) {
    using namespace resp;
    const PublicCall call;
    const std::string to = output && std::strcmp(output, "-") != 0 ? output : "";
    return guarded("response_write", names_shown(names, n).c_str(), [&] {
        into_output(to, [&](std::ostream &out) { write_document(names, n, format, options, out); });
    });
}

extern "C" int response_write_text(const char *const *names, int n, int format, const ResponseWriteOptions *options,
                                   char **text) {
    using namespace resp;
    const PublicCall call;
    if (!text) {
        log_failure(Code::Argument, "response_write_text: no place for the result");
        return RESPONSE_ERR;
    }
    *text = nullptr;
    return guarded("response_write_text", names_shown(names, n).c_str(), [&] {
        std::ostringstream out;
        write_document(names, n, format, options, out);
        into_text(std::move(out).str(), text);
    });
}

extern "C" void response_text_free(char *text) { std::free(text); }

extern "C" int response_combine(const char *sensor, const char *datalogger, const ResponseCombination *combination,
                                int format, const char *output, const ResponseWriteOptions *options) {
    using namespace resp;
    const PublicCall call;
    const std::string to = output && std::strcmp(output, "-") != 0 ? output : "";
    return guarded("response_combine", sensor ? sensor : "", [&] {
        into_output(to, [&](std::ostream &out) {
            write_combination(sensor, datalogger, combination, format, options, out);
        });
    });
}

extern "C" int response_combine_text(const char *sensor, const char *datalogger,
                                     const ResponseCombination *combination, int format,
                                     const ResponseWriteOptions *options, char **text) {
    using namespace resp;
    const PublicCall call;
    if (!text) {
        log_failure(Code::Argument, "response_combine_text: no place for the result");
        return RESPONSE_ERR;
    }
    *text = nullptr;
    return guarded("response_combine_text", sensor ? sensor : "", [&] {
        std::ostringstream out;
        write_combination(sensor, datalogger, combination, format, options, out);
        into_text(std::move(out).str(), text);
    });
}
