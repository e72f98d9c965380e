// Files cut short: every line-boundary prefix of every RESP and SAC
// pole-zero data file (every collection of data_files.hpp, each content
// once) loads the epoch it cuts either with an error
// naming the file, or exactly as the whole file gives that epoch, field by
// field and bit for bit; a prefix that ends with an epoch gives every epoch
// it holds as the whole file does.  A prefix cut where the format cannot
// tell a cut file from a shorter one (RESP between blockettes, SAC PZ just
// before the CONSTANT line of complete lists) may load other values: those
// are counted and printed, and every stage such a prefix gives but the one
// the cut falls in must be as the whole file gives it.
//
// The readers run on string_views of each prefix with the selector of one
// epoch, and the channel rules after them, as the loader runs them.  Cut
// StationXML and JSON documents are malformed, which a second test shows
// at cuts spread over each file.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "compare.hpp"
#include "ref_util.hpp"

namespace fs = std::filesystem;

namespace {

using reftest::Format;

// ---------------------------------------------------------------- files

struct Text {
    std::string path, text;
    Format format;
    std::vector<std::size_t> ends;  // offset just past each line's newline (or the end)
};

std::vector<Text> data_files() {
    std::vector<Text> out;
    for (const reftest::DataFile &f : reftest::data_files(reftest::only::resp_or_sacpz)) {
        Text t{f.path, reftest::text_of(f.path), f.format, {}};
        for (std::size_t i = 0; i < t.text.size();) {
            std::size_t nl = t.text.find('\n', i);
            i = nl == std::string::npos ? t.text.size() : nl + 1;
            t.ends.push_back(i);
        }
        out.push_back(std::move(t));
    }
    return out;
}

resp::ReadResult read(const Text &t, std::string_view text, const resp::ReadRequest &sel) {
    resp::Source src{t.path, text};
    return t.format == Format::Resp ? resp::read_resp(src, sel) : resp::read_sacpz(src, sel);
}

// The selector of exactly one epoch: its code and both bounds.
resp::Selector epoch_selector(const resp::Candidate &c) {
    resp::Selector s = code(c.net.c_str(), c.sta.c_str(), c.loc.c_str(), c.cha.c_str());
    s.has_epoch = true;
    s.epoch_start = c.start;
    s.epoch_end = c.end;
    return s;
}

// Line i of a file, without the blanks around it.
std::string_view line_of(const Text &t, std::size_t i) {
    std::string_view s = std::string_view(t.text).substr(i ? t.ends[i - 1] : 0, t.ends[i] - (i ? t.ends[i - 1] : 0));
    while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
    while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
    return s;
}

// SAC PZ: the first word of a line in upper case, and whether the line is
// a comment or a "* KEY : value" header.
std::string first_word(std::string_view l) {
    std::string w;
    for (char c : l.substr(0, l.find_first_of(" \t"))) w += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
}
bool comment(std::string_view l) { return !l.empty() && (l[0] == '*' || l[0] == '#'); }
bool header(std::string_view l) { return !l.empty() && l[0] == '*' && l.find(':') != std::string_view::npos; }

// ---------------------------------------------------------------- cut points

// RESP: whether the data line after each line starts a blockette (or an
// epoch), or no data line follows: a cut there leaves whole blockettes.
// A blockette starts where the blockette number changes or a scalar field
// it already holds comes again, as the reader splits them.
std::vector<bool> resp_boundaries(const Text &t) {
    const std::size_t n = t.ends.size();
    std::vector<bool> starts(n, false), data(n, false);
    int blk = -1;
    std::set<int> fields;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view l = line_of(t, i);
        if (l.size() < 7 || l[0] != 'B' || l[4] != 'F') continue;
        data[i] = true;
        const int k = std::atoi(std::string(l.substr(1, 3)).c_str());
        const int f = std::atoi(std::string(l.substr(5, 2)).c_str());
        const bool range = l.size() > 7 && l[7] == '-';
        const bool repeatable = range || ((k == 61 || k == 41) && f == 9);
        if (k != blk || (!repeatable && fields.count(f))) {
            starts[i] = true;
            blk = k;
            fields.clear();
        }
        if (!repeatable) fields.insert(f);
    }
    std::vector<bool> cut(n, true);  // cut[i]: a cut after line i
    bool next_starts = true;
    for (std::size_t i = n; i-- > 0;) {
        cut[i] = next_starts;
        if (data[i]) next_starts = starts[i];
    }
    return cut;
}

// SAC PZ: a cut after each line that leaves a block whose ZEROS and POLES
// lists are both there in full and whose next data line is its CONSTANT.
// Without CONSTANT such a block reads as CONSTANT 1, as SAC reads it.
std::vector<bool> sacpz_boundaries(const Text &t) {
    const std::size_t n = t.ends.size();
    std::vector<bool> cut(n, false);
    // Per list (ZEROS, POLES): its count, -1 before it, and the rows so far.
    long long want[2] = {-1, -1}, got[2] = {0, 0};
    int list = -1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view l = line_of(t, i);
        if (l.empty() || comment(l)) {
            if (header(l)) {
                want[0] = want[1] = -1;  // the next block
                got[0] = got[1] = 0;
                list = -1;
            }
            continue;
        }
        const std::string w = first_word(l);
        if (w == "ZEROS" || w == "POLES") {
            list = w == "ZEROS" ? 0 : 1;
            if (want[list] >= 0) want[0] = want[1] = -1, got[0] = got[1] = 0;  // a new header-less block
            want[list] = std::atoll(std::string(l.substr(5)).c_str());
            got[list] = 0;
        } else if (w == "CONSTANT") {
            list = -1;
        } else if (list >= 0) {
            ++got[list];
        }
        std::size_t j = i + 1;
        while (j < n && (line_of(t, j).empty() || comment(line_of(t, j)))) ++j;
        cut[i] = j < n && first_word(line_of(t, j)) == "CONSTANT" && want[0] >= 0 && want[1] >= 0 &&
                 got[0] == want[0] && got[1] == want[1];
    }
    return cut;
}

// SAC PZ: the first line of each block, as the reader splits them: a
// header line after data, or a keyword the block already holds.
std::vector<std::size_t> sacpz_blocks(const Text &t) {
    std::vector<std::size_t> first = {0};
    bool data = false;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < t.ends.size(); ++i) {
        const std::string_view l = line_of(t, i);
        if (l.empty()) continue;
        if (comment(l)) {
            if (header(l) && data) {
                first.push_back(i);
                data = false;
                seen.clear();
            }
            continue;
        }
        const std::string w = first_word(l);
        if (w != "ZEROS" && w != "POLES" && w != "CONSTANT") continue;
        if (!seen.insert(w).second) {
            first.push_back(i);
            seen = {w};
        }
        data = true;
    }
    return first;
}

// ---------------------------------------------------------------- sweep

struct Figures {
    std::size_t prefixes = 0, no_epoch = 0, failed = 0, same = 0, between_stages = 0, within_stage = 0,
                whole_epochs = 0;
    void add(const Figures &f) {
        prefixes += f.prefixes, no_epoch += f.no_epoch, failed += f.failed, same += f.same;
        between_stages += f.between_stages, within_stage += f.within_stage, whole_epochs += f.whole_epochs;
    }
    void print(const std::string &name) const {
        std::cout << std::left << std::setw(44) << name << std::right << std::setw(9) << prefixes << std::setw(9)
                  << no_epoch << std::setw(8) << failed << std::setw(8) << same << std::setw(14)
                  << between_stages + within_stage << " (" << between_stages << " / " << within_stage << ")"
                  << std::setw(10) << whole_epochs << "\n";
    }
};

// One epoch of a file as the whole file gives it.
struct Epoch {
    resp::Candidate cand;
    int occurrence = 0;          // among the file's epochs of the same code and bounds
    std::size_t first_line = 0;  // 0-based line where its description begins
    std::size_t begin = 0;       // offset of that line
    bool loads = false;          // the whole file loads it
    resp::Channel whole, raw;    // as loaded, and as read before the channel's rules
};

// Loads one epoch from text (the file from offset `at` on, at line
// `line`): the channel, finished or as read, or the reader's message.
bool load(const Text &t, std::string_view text, const Epoch &e, std::size_t at, std::size_t line, bool finish,
          resp::Channel &out, std::string &why) {
    try {
        const resp::Origin origin[] = {resp::Origin{0, resp::Place{at, line + 1, 1}}};
        resp::Source src{t.path, text, at ? std::span<const resp::Origin>(origin) : std::span<const resp::Origin>()};
        const resp::Selector sel = epoch_selector(e.cand);
        resp::ReadResult rr = t.format == Format::Resp ? resp::read_resp(src, sel) : resp::read_sacpz(src, sel);
        int k = 0;
        for (resp::Channel &ch : rr.matched) {
            if (ch.start != e.cand.start || ch.end != e.cand.end || k++ != e.occurrence) continue;
            if (finish) resp::finish_channel(ch);
            out = std::move(ch);
            return true;
        }
        // The loader refuses a selector that no epoch matches, naming the file.
        why = t.path + ": no channel epoch matches";
        return false;
    } catch (const resp::Error &e) {
        why = e.what();
        return false;
    }
}

std::vector<Epoch> epochs_of(const Text &t) {
    std::vector<Epoch> out;
    std::vector<resp::Candidate> cands;
    std::vector<std::size_t> first;
    try {
        resp::ReadRequest none;
        none.index = true;
        resp::ReadResult rr = read(t, t.text, none);
        cands = rr.candidates;
        if (t.format == Format::Resp)
            for (const resp::IndexedEpoch &x : rr.epochs) first.push_back(x.begin.line - 1);
        else
            first = sacpz_blocks(t);
    } catch (const resp::Error &e) {
        ADD_FAILURE() << "the whole file fails: " << e.what();
        return out;
    }
    EXPECT_EQ(first.size(), cands.size()) << "where the epochs begin";
    std::map<std::tuple<std::string, double, double>, int> occurrences;
    for (std::size_t i = 0; i < cands.size() && i < first.size(); ++i) {
        Epoch e;
        e.cand = cands[i];
        e.occurrence = occurrences[{resp::channel_code(resp::channel_of(e.cand)), e.cand.start, e.cand.end}]++;
        e.first_line = first[i];
        e.begin = first[i] ? t.ends[first[i] - 1] : 0;
        std::string why;
        e.loads = load(t, t.text, e, 0, 0, true, e.whole, why) && load(t, t.text, e, 0, 0, false, e.raw, why);
        out.push_back(std::move(e));
    }
    return out;
}

// Each prefix loads the epoch it cuts, the last one begun in it.  A RESP
// epoch is read from its first line to the cut, as the loader reads an
// indexed epoch: the reader skips the epochs before it unread, and these
// are the whole file's bytes.  Where a prefix ends at the end of an epoch,
// every epoch of it is read from the whole prefix as well.
TEST(Truncation, EveryPrefixFailsOrLoadsTheWholeFilesValues) {
    const std::vector<Text> files = data_files();
    ASSERT_FALSE(files.empty());
    std::cout << std::left << std::setw(44) << "file" << std::right << std::setw(9) << "prefixes" << std::setw(9)
              << "no epoch" << std::setw(8) << "failed" << std::setw(8) << "same" << std::setw(14) << "undetectable"
              << " (between stages / within a stage)  whole epochs reloaded\n";
    Figures all;
    for (const Text &t : files) {
        SCOPED_TRACE(t.path);
        const std::vector<bool> boundary = t.format == Format::Resp ? resp_boundaries(t) : sacpz_boundaries(t);
        const std::vector<Epoch> epochs = epochs_of(t);
        Figures fig;
        fig.prefixes = t.ends.size();
        std::size_t cut_epoch = 0;  // index of the epoch the cut falls in, once one has begun
        for (std::size_t line = 0; line < t.ends.size(); ++line) {
            const std::string_view prefix = std::string_view(t.text).substr(0, t.ends[line]);
            while (cut_epoch + 1 < epochs.size() && epochs[cut_epoch + 1].first_line <= line) ++cut_epoch;
            if (epochs.empty() || epochs[cut_epoch].first_line > line) {
                ++fig.no_epoch;
                continue;
            }
            const Epoch &e = epochs[cut_epoch];
            const bool last_line = cut_epoch + 1 < epochs.size() ? epochs[cut_epoch + 1].first_line == line + 1
                                                                 : line + 1 == t.ends.size();
            if (last_line) {
                // The prefix ends with an epoch: every epoch of it is whole.
                // RESP converts them all in one read when each of them loads.
                std::vector<resp::Channel> all_read;
                bool one_read = t.format == Format::Resp;
                for (std::size_t i = 0; i <= cut_epoch && one_read; ++i) one_read = epochs[i].loads;
                if (one_read) all_read = read(t, prefix, resp::Selector()).matched;
                std::vector<bool> taken(all_read.size(), false);
                for (std::size_t i = 0; i <= cut_epoch; ++i) {
                    const Epoch &w = epochs[i];
                    if (!w.loads) continue;
                    resp::Channel got;
                    std::string why = "not among the epochs read";
                    bool ok = false;
                    if (one_read) {
                        // The epochs of one code and bounds come in file order.
                        for (std::size_t k = 0; k < all_read.size() && !ok; ++k) {
                            const resp::Channel &c = all_read[k];
                            if (taken[k] || c.start != w.cand.start || c.end != w.cand.end ||
                                resp::channel_code(c) != resp::channel_code(w.whole))
                                continue;
                            taken[k] = ok = true;
                            got = c;
                            resp::finish_channel(got);
                        }
                    } else {
                        ok = load(t, prefix, w, 0, 0, true, got, why);
                    }
                    ++fig.whole_epochs;
                    if (!ok)
                        ADD_FAILURE() << "cut after line " << line + 1 << ", at the end of an epoch: "
                                      << resp::channel_code(w.whole) << " fails: " << why;
                    else if (std::string d = reftest::channel_differences(got, w.whole); !d.empty())
                        ADD_FAILURE() << "cut after line " << line + 1 << ", at the end of an epoch: "
                                      << resp::channel_code(w.whole) << " differs: " << d;
                }
            }
            if (!e.loads) continue;
            const bool piece = t.format == Format::Resp;
            const std::string_view text = piece ? prefix.substr(e.begin) : prefix;
            const std::size_t at = piece ? e.begin : 0, at_line = piece ? e.first_line : 0;
            resp::Channel got;
            std::string why;
            if (!load(t, text, e, at, at_line, true, got, why)) {
                ++fig.failed;
                EXPECT_EQ(why.rfind(t.path + ":", 0), 0u)
                    << "cut after line " << line + 1 << ", " << resp::channel_code(e.whole)
                    << ": the message does not start with the file's name: " << why;
                continue;
            }
            const std::string diff = reftest::channel_differences(got, e.whole);
            if (diff.empty()) {
                ++fig.same;
                continue;
            }
            if (!boundary[line]) {
                ADD_FAILURE() << "cut after line " << line + 1 << " (inside a blockette, list or block) loads "
                              << resp::channel_code(e.whole) << " " << resp::format_time(e.cand.start)
                              << " with other values than the whole file: " << diff;
                continue;
            }
            // A cut the format cannot tell from a shorter file: every stage
            // but the one the cut falls in is as the whole file gives it.
            resp::Channel raw;
            ASSERT_TRUE(load(t, text, e, at, at_line, false, raw, why)) << why;
            bool all_intact = true;
            for (std::size_t i = 0; i < raw.stages.size(); ++i) {
                const resp::Stage &s = raw.stages[i];
                auto w = std::find_if(e.raw.stages.begin(), e.raw.stages.end(),
                                      [&](const resp::Stage &x) { return x.sequence == s.sequence; });
                ASSERT_NE(w, e.raw.stages.end())
                    << "cut after line " << line + 1 << ": stage " << s.sequence << " is not in the whole file";
                if (const std::string d = reftest::stage_differences(s, *w); !d.empty()) {
                    all_intact = false;
                    EXPECT_EQ(i + 1, raw.stages.size()) << "cut after line " << line + 1 << ": stage " << s.sequence
                                                        << ", before the stage the cut falls in, differs: " << d;
                }
            }
            ++(all_intact ? fig.between_stages : fig.within_stage);
        }
        fig.print(t.path.substr(t.path.rfind('/', t.path.rfind('/') - 1) + 1));
        all.add(fig);
    }
    all.print("all");
}

// Every line of every epoch cut at each of its bytes (a file cut inside a
// line, not at its end): the epoch the cut falls in fails naming the file,
// or loads the whole file's values.  The one cut the format cannot tell
// (docs/truncated-files.md): a SAC PZ CONSTANT at the end of a file cut to a
// number that a writer ends a file with ("2" of "2.94283674E10"), counted
// and printed.  Files are swept on threads of their own.
TEST(Truncation, EveryByteOfALineFailsOrLoadsTheWholeFilesValues) {
    const std::vector<Text> files = data_files();
    ASSERT_FALSE(files.empty());
    struct Result {
        std::size_t cuts = 0, failed = 0, same = 0, constant = 0;
        std::vector<std::string> faults;
    };
    std::vector<Result> results(files.size());
    std::atomic<std::size_t> next{0};
    auto sweep = [&] {
        for (std::size_t i; (i = next++) < files.size();) {
            const Text &t = files[i];
            Result &r = results[i];
            const std::vector<Epoch> epochs = epochs_of(t);
            const std::vector<bool> boundary = t.format == Format::Resp ? resp_boundaries(t) : sacpz_boundaries(t);
            for (std::size_t k = 0; k < epochs.size(); ++k) {
                const Epoch &e = epochs[k];
                if (!e.loads) continue;
                const std::size_t last = k + 1 < epochs.size() ? epochs[k + 1].first_line : t.ends.size();
                for (std::size_t line = e.first_line; line < last; ++line) {
                    const std::size_t from = line ? t.ends[line - 1] : 0;
                    std::size_t to = t.ends[line];
                    while (to > from && (t.text[to - 1] == '\n' || t.text[to - 1] == '\r')) --to;
                    const std::string_view l = line_of(t, line);
                    if (l.empty() || comment(l)) continue;
                    // A whole line without its newline where the line sweep
                    // cuts between blockettes is that sweep's cut.
                    const std::size_t end = boundary[line] ? to - 1 : to;
                    for (std::size_t cut = from + 1; cut <= end; ++cut) {
                        const bool piece = t.format == Format::Resp;
                        const std::string_view prefix = std::string_view(t.text).substr(0, cut);
                        const std::string_view text = piece ? prefix.substr(e.begin) : prefix;
                        resp::Channel got;
                        std::string why;
                        ++r.cuts;
                        const std::string where = t.path + " cut at byte " + std::to_string(cut) + " (line " +
                                                  std::to_string(line + 1) + " ends \"" +
                                                  std::string(prefix.substr(from)) + "\")";
                        if (!load(t, text, e, piece ? e.begin : 0, piece ? e.first_line : 0, true, got, why)) {
                            ++r.failed;
                            if (why.rfind(t.path + ":", 0) != 0)
                                r.faults.push_back(where + ": the message does not start with the file's name: " + why);
                            continue;
                        }
                        const std::string diff = reftest::channel_differences(got, e.whole);
                        if (diff.empty()) ++r.same;
                        else if (t.format == Format::SacPz && first_word(l) == "CONSTANT") ++r.constant;
                        else r.faults.push_back(where + " loads " + resp::channel_code(e.whole) +
                                                " with other values than the whole file: " + diff);
                    }
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) threads.emplace_back(sweep);
    for (std::thread &th : threads) th.join();
    Result all;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Result &r = results[i];
        all.cuts += r.cuts, all.failed += r.failed, all.same += r.same, all.constant += r.constant;
        for (std::size_t k = 0; k < r.faults.size() && k < 5; ++k) ADD_FAILURE() << r.faults[k];
        if (r.faults.size() > 5) ADD_FAILURE() << files[i].path << ": " << r.faults.size() - 5 << " more such cuts";
    }
    std::cout << all.cuts << " cuts inside the lines of " << files.size() << " RESP and SAC PZ data files: "
              << all.failed << " failed, " << all.same << " loaded the whole file's values, " << all.constant
              << " a SAC PZ CONSTANT cut to another number a file may end with\n";
}

// A StationXML or JSON document cut short is malformed: at cuts spread over
// every such data file, and on each of its last lines, the reader fails
// naming the file, unless what it reads is what the whole file gives (a cut
// after the root element's end).
TEST(Truncation, CutDocumentsAreMalformed) {
    std::size_t cuts = 0, failed = 0;
    for (const reftest::DataFile &f : reftest::data_files(reftest::only::stationxml_or_json)) {
        const std::string &path = f.path, text = reftest::text_of(path);
        auto read_all = [&](std::string_view t) {
            return reftest::read_as(f.format, resp::Source{path, t}, resp::Selector());
        };
        std::vector<std::size_t> ends;
        for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
            if (i + 1 < text.size()) ends.push_back(i + 1);
        std::set<std::size_t> at;
        for (std::size_t k = 0; k < 40 && !ends.empty(); ++k) at.insert(ends[k * (ends.size() - 1) / 39]);
        for (std::size_t k = ends.size() > 3 ? ends.size() - 3 : 0; k < ends.size(); ++k) at.insert(ends[k]);
        for (std::size_t cut : at) {
            ++cuts;
            std::string why;
            resp::ReadResult got;
            try {
                got = read_all(std::string_view(text).substr(0, cut));
            } catch (const resp::Error &e) {
                ++failed;
                why = e.what();
                EXPECT_EQ(why.rfind(path + ":", 0), 0u) << "cut at byte " << cut << ": " << why;
                continue;
            }
            resp::ReadResult whole;
            try {
                whole = read_all(text);
            } catch (const resp::Error &e) {
                ADD_FAILURE() << path << " cut at byte " << cut << " loads, the whole file fails: " << e.what();
                continue;
            }
            ASSERT_EQ(got.matched.size(), whole.matched.size()) << path << " cut at byte " << cut;
            for (std::size_t i = 0; i < got.matched.size(); ++i) {
                resp::finish_channel(got.matched[i]);
                resp::finish_channel(whole.matched[i]);
                EXPECT_EQ(reftest::channel_differences(got.matched[i], whole.matched[i]), "")
                    << path << " cut at byte " << cut;
            }
        }
    }
    std::cout << cuts << " cuts of the StationXML and JSON data files, " << failed << " failed, "
              << cuts - failed << " read what the whole file gives\n";
}

} // namespace

namespace {

// A file cut inside the number its last line ends with, leaving a shorter
// number ("E1" of "E10", "E-0" of "E-03"), is refused at that line: the
// text ends inside a line that has no newline.  The whole file loads.
TEST(Truncation, CutInsideTheLastNumberIsRefused) {
    struct Case {
        const char *file;
        int line;       // 1-based line the cut falls in
        std::size_t drop;  // bytes of that line (before its newline) left out
    };
    const Case cases[] = {
        {"sacpz/hrv.bhe.sacpz", 6, 1},                        // CONSTANT 2.94283674E1 of E10
        {"resp/RESP.BK.BRIB..BV1", 111, 1},                   // FIR tap 5.439028E-0 of E-02
        {"resp/RESP.XX.SS024..GHZ.DAQ3.1.4000.0_1", 391, 1},  // B057 correction 6.812500E-0 of E-03
        {"resp/RESP.BK.BRIB..BV1", 111, 4},                   // 5.439028 of it
    };
    for (const Case &c : cases) {
        const std::string path = std::string(RESPONSE_TEST_DATA) + "/" + c.file, text = reftest::slurp(path);
        const Format format = std::string(c.file).rfind("resp/", 0) == 0 ? Format::Resp : Format::SacPz;
        std::size_t begin = 0;
        for (int i = 1; i < c.line; ++i) begin = text.find('\n', begin) + 1;
        const std::size_t end = text.find('\n', begin);
        const std::string cut = text.substr(0, (end == std::string::npos ? text.size() : end) - c.drop);
        const Text t{path, text, format, {}};
        std::string whole = "loads", got = "loads";
        try {
            read(t, text, resp::Selector());
        } catch (const resp::Error &e) {
            whole = e.what();
        }
        try {
            resp::ReadResult rr = finished(read(t, cut, resp::Selector()));
            if (!rr.matched.empty()) got += ": sensitivity " + std::to_string(rr.matched.back().sensitivity);
        } catch (const resp::Error &e) {
            got = e.what();
        }
        const std::string want = path + ":" + std::to_string(c.line) + ":";
        EXPECT_TRUE(whole == "loads" && got.rfind(want, 0) == 0 && got.find("cut short") != std::string::npos)
            << c.file << " cut inside line " << c.line << " (it ends \"" << cut.substr(cut.rfind('\n') + 1)
            << "\"): the whole file " << whole << ", the cut one " << got;
    }
}

} // namespace
