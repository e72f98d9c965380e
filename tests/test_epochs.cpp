// Every channel epoch of every real multi-epoch file can be selected.
//
// The files are found by scanning every collection of data files
// (data_files.hpp: tests/data, and the shared collection with more/ and
// more2/, read in place): a file belongs if its load without a selector
// fails with "N channel epochs match".  For each, every selector the failure lists
// loads the epoch its line names, and so does the exact selector
// NET.STA.LOC.CHA@START/END of every epoch, also those past the list's cap
// of 20.  "Names" is checked through the reader: the selector, read by the
// file's reader, matches that one candidate and no other, and the loaded
// response holds the stages the reader converts for the epoch without any
// selector, every field of every record.  A listed selector and the exact
// one of the same epoch load the same response, to the bit at a set of
// frequencies.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare.hpp"
#include "load/load.hpp"
#include "ref_util.hpp"

namespace fs = std::filesystem;
using namespace reftest;

namespace {

// The file's reader.
resp::ReadResult read_any(const std::string &path, const std::string &text, const resp::Selector &sel) {
    return read_as(format_of(text), resp::Source{path, text}, sel);
}

bool has_code(const resp::Candidate &c) { return !c.net.empty() && !c.sta.empty() && !c.cha.empty(); }
std::string code_of(const resp::Candidate &c) { return c.net + "." + c.sta + "." + c.loc + "." + c.cha; }
std::string bound(resp::Time t) { return std::isinf(t) ? "open" : resp::format_time(t); }
std::string range(const resp::Candidate &c) {
    return "(" + (std::isinf(c.start) ? std::string("-") : resp::format_time(c.start)) + " to " +
           resp::format_time(c.end) + ")";
}
// The exact selector of c, built here from the reader's candidate.
std::string exact(const resp::Candidate &c) {
    return (has_code(c) ? code_of(c) : std::string()) + "@" + bound(c.start) + "/" + bound(c.end);
}

// Two loads of one epoch give one response: every field of the records
// but the name each was loaded by, and the same value at every frequency
// tried, to the bit.
void expect_same_response(Response *a, Response *b) {
    EXPECT_EQ(record_differences(*a, *b, {.names = false}), "");
    EXPECT_EQ(std::string(a->dfile), b->dfile);
    EXPECT_EQ(value_differences(*a, *b, {1e-3, 0.02, 0.1, 1.0, 3.0, 10.0}), "");
}

struct MultiFile {
    std::string path, log;
};

// Every file whose load without a selector fails with the candidate list.
const std::vector<MultiFile> &multi_epoch_files() {
    require_collections();  // for each test that reads them, not only the first
    static const std::vector<MultiFile> files = [] {
        std::vector<MultiFile> out;
        for (const DataFile &f : data_files(only::responses)) {
            const std::string &p = f.path;
            std::string why;
            if (load(p, &why)) continue;
            if (why.find("channel epochs match; choose one with a selector:") != std::string::npos)
                out.push_back({p, why});
        }
        return out;
    }();
    return files;
}

std::vector<std::string> lines_of(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Loads path#selector (path alone for an empty selector) and checks that it
// gives epoch i of the file: read with that selector, the reader matches
// only candidate i, and the response holds the stages the reader converts
// for epoch i.  An epoch without a response fails saying so (null).
Response *expect_loads_epoch(const std::string &path, const std::string &text, const resp::ReadResult &all, std::size_t i,
                        const std::string &selector) {
    const resp::Candidate &c = all.candidates[i];
    const std::string name = selector.empty() ? path : path + "#" + selector;
    SCOPED_TRACE(name);
    std::string why;
    Response *r = load(name, &why);
    if (c.no_response) {
        EXPECT_EQ(r, nullptr);
        EXPECT_NE(why.find("no response"), std::string::npos) << why;
        return nullptr;
    }
    EXPECT_NE(r, nullptr) << why;
    if (!r) return nullptr;
    const resp::Selector sel = selector.empty() ? resp::Selector() : resp::parse_selector(name, selector);
    const resp::ReadResult rr = read_any(path, text, sel);
    EXPECT_EQ(rr.matched.size(), 1u);
    if (rr.matched.size() != 1) return r;
    std::size_t hits = 0;
    for (std::size_t k = 0; k < rr.candidates.size(); ++k)
        if (sel.matches(rr.candidates[k].net, rr.candidates[k].sta, rr.candidates[k].loc, rr.candidates[k].cha,
                        rr.candidates[k].start, rr.candidates[k].end)) {
            ++hits;
            EXPECT_EQ(k, i) << "the selector matches epoch " << k << " " << code_of(rr.candidates[k]) << " "
                            << range(rr.candidates[k]);
        }
    EXPECT_EQ(hits, 1u);
    const resp::Channel &got = rr.matched.front();
    EXPECT_EQ(channel_code(got), code_of(c));
    EXPECT_EQ(got.start, c.start);
    EXPECT_EQ(got.end, c.end);
    // What the reader converts for epoch i without a selector; the SAC PZ
    // reader keeps the stages of the first of several matches only, so
    // there the epoch read with the selector stands in.
    resp::Channel want = format_of(text) == Format::SacPz && i > 0 ? got : all.matched[i];
    resp::finish_channel(want);
    EXPECT_EQ(record_differences(*r, *resp::build_response(want, name, path)), "");
    return r;
}

// The comparator the tests above use reports a change of any one field,
// with both values: the fields a comparator of only kinds, roots and
// coefficients lets pass among them.
TEST(RecordComparator, ReportsTheFieldThatDiffers) {
    const std::string path = data_path("json/every_stage.json");
    struct Case {
        const char *field;  // as the comparator names it, with both values
        void (*change)(Response &);
    };
    const Case cases[] = {
        {"group 1 (stage 2) midpoint: 1.5 vs 2.5",
         [](Response &r) { static_cast<Fir *>(r.groups[1].pvt)->midpoint += 1; }},
        {"group 1 (stage 2) seed_dec_offset: 0 vs 1",
         [](Response &r) { static_cast<Fir *>(r.groups[1].pvt)->seed_dec_offset = 1; }},
        {"group 1 (stage 2) num_coef_errors[3]: 0 vs 0.5",
         [](Response &r) { static_cast<Fir *>(r.groups[1].pvt)->num_coef_errors[3] = 0.5; }},
        {"group 0 (stage 1) pole_errors[1].imag: 0 vs 0.5",
         [](Response &r) { static_cast<Paz *>(r.groups[0].pvt)->pole_errors[1].imag = 0.5; }},
        {"group 0 (stage 1) zero_errors[0].real: 0 vs -0",
         [](Response &r) { static_cast<Paz *>(r.groups[0].pvt)->zero_errors[0].real = -0.0; }},
        {"group 3 (stage 4) amp_errors[2]: 0 vs 0.5",
         [](Response &r) { static_cast<Fap *>(r.groups[3].pvt)->amp_errors[2] = 0.5; }},
        {"group 4 (stage 5) phase_errors_low[1]: 1 vs 0.5",
         [](Response &r) { static_cast<Fap2 *>(r.groups[4].pvt)->phase_errors_low[1] = 0.5; }},
        {"group 0 (stage 1) description: \"STS-2\" vs \"STS-3\"", [](Response &r) { r.groups[0].description[4] = '3'; }},
        {"group 2 (stage 3) factor: 1 vs 2", [](Response &r) { r.groups[2].parameters->factor = 2; }},
        {"lineno: 18 vs 19", [](Response &r) { ++r.lineno; }},
    };
    for (const Case &c : cases) {
        std::string why;
        Response *a = load(path, &why), *b = load(path, &why);
        ASSERT_TRUE(a && b) << why;
        ASSERT_EQ(record_differences(*a, *b), "");
        c.change(*b);
        EXPECT_EQ(record_differences(*a, *b), std::string(c.field) + "\n");
    }
}

TEST(Epochs, TheScanFindsTheMultiEpochFiles) {
    std::set<std::string> found;
    for (const MultiFile &f : multi_epoch_files()) found.insert(fs::path(f.path).filename().string());
    std::cout << "\n" << multi_epoch_files().size() << " multi-epoch files:";
    for (const MultiFile &f : multi_epoch_files()) std::cout << " " << fs::path(f.path).filename().string();
    std::cout << "\n";
    for (const char *f : {"RESP.CT.SAVY..BHE", "RESP.ANMO.IU._.BH_", "IU_ANMO_BH.xml", "IU_ANMO_BH.sacpz",
                          "only_soh.xml"})
        EXPECT_TRUE(found.count(f)) << f;
    for (const char *f : {"RESP.H2.H2O.00.HHZ", "ZI_11075.xml", "ANMO.one.xml", "RESP.IU.ANMO.response-1"})
        EXPECT_TRUE(found.count(f)) << f;
}

// Each line of the failure: "  PATH[#SELECTOR]  (START to END)[  no response]",
// one per epoch in file order, at most 20; the selector loads that epoch.
TEST(Epochs, EveryListedSelectorLoadsItsEpoch) {
    for (const MultiFile &f : multi_epoch_files()) {
        SCOPED_TRACE(f.path);
        const std::string text = text_of(f.path);
        const resp::ReadResult all = read_any(f.path, text, resp::Selector());
        const std::size_t n = all.candidates.size();
        ASSERT_EQ(all.matched.size(), n);
        const std::vector<std::string> lines = lines_of(f.log);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], f.path + ": " + std::to_string(n) + " channel epochs match; choose one with a selector:");
        const std::size_t shown = std::min<std::size_t>(n, 20);
        ASSERT_EQ(lines.size(), 1 + shown + (n > 20) + 1) << f.log;
        if (n > 20) {
            EXPECT_EQ(lines[1 + shown], "  ... and " + std::to_string(n - 20) + " more");
        }
        for (std::size_t i = 0; i < shown; ++i) {
            const std::string &l = lines[1 + i];
            const resp::Candidate &c = all.candidates[i];
            ASSERT_EQ(l.rfind("  " + f.path, 0), 0u) << l;
            const std::size_t open = l.find("  (", 2 + f.path.size());
            ASSERT_NE(open, std::string::npos) << l;
            std::string sel = l.substr(2 + f.path.size(), open - 2 - f.path.size());
            ASSERT_TRUE(sel.empty() || sel[0] == '#') << l;
            if (!sel.empty()) sel.erase(0, 1);
            EXPECT_EQ(l.substr(open + 2), range(c) + (c.no_response ? "  no response" : "")) << l;
            EXPECT_EQ(l.find("lies inside"), std::string::npos) << l;
            // The short form where a time picks the epoch alone, else the exact one.
            if (sel.find('/') != std::string::npos) {
                EXPECT_EQ(sel, exact(c)) << l;
            }
            Response *listed = expect_loads_epoch(f.path, text, all, i, sel);
            // The exact selector loads the same response.
            Response *by_bounds = expect_loads_epoch(f.path, text, all, i, exact(c));
            if (listed && by_bounds) expect_same_response(listed, by_bounds);
        }
    }
}

// The exact selector of every epoch, built from the reader's candidates,
// loads it: also the epochs past the list's cap.
TEST(Epochs, EveryEpochLoadsByItsBounds) {
    std::size_t total = 0;
    for (const MultiFile &f : multi_epoch_files()) {
        SCOPED_TRACE(f.path);
        const std::string text = text_of(f.path);
        const resp::ReadResult all = read_any(f.path, text, resp::Selector());
        ASSERT_EQ(all.matched.size(), all.candidates.size());
        for (std::size_t i = 0; i < all.candidates.size(); ++i) {
            const resp::Candidate &c = all.candidates[i];
            for (std::size_t k = 0; k < i; ++k) {
                const resp::Candidate &o = all.candidates[k];
                EXPECT_FALSE(code_of(o) == code_of(c) && o.start == c.start && o.end == c.end)
                    << "epochs " << k << " and " << i << " are alike: no selector tells them apart";
            }
            expect_loads_epoch(f.path, text, all, i, exact(c));
            ++total;
        }
    }
    std::cout << "\n" << total << " epochs loaded by their bounds\n";
}

// The two real files with channels that have an empty Response.
TEST(Epochs, EmptyResponsesAreListedAndRefused) {
    struct Case {
        std::string path;
        std::size_t epochs;
        std::vector<std::string> empty;  // selectors of the epochs without a response
        std::string alone;               // a selector of one of them
    };
    const Case cases[] = {
        {data_path("stationxml/only_soh.xml"), 2, {"TA.034A..ACE@2010-01-08T00:00:00"}, "TA.034A..ACE"},
        {data_path("more/stationxml/ZI_11075.xml"),
         7,
         {"ZI.11075..LOG@2010-07-26T15:51:00", "ZI.11075..LOG@2010-07-30T14:46:00",
          "ZI.11075..LOG@2010-08-03T15:28:00"},
         "ZI.11075..LOG@2010-08-01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string why;
        ASSERT_EQ(load(c.path, &why), nullptr);
        const std::vector<std::string> lines = lines_of(why);
        ASSERT_EQ(lines.size(), c.epochs + 2) << why;
        EXPECT_EQ(lines[0], c.path + ": " + std::to_string(c.epochs) + " channel epochs match; choose one with a "
                                                                       "selector:");
        std::vector<std::string> marked;
        for (std::size_t i = 1; i <= c.epochs; ++i) {
            const std::string &l = lines[i];
            const std::string tail = "  no response";
            if (l.size() > tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
                marked.push_back(l.substr(2 + c.path.size() + 1, l.find("  (") - 2 - c.path.size() - 1));
        }
        EXPECT_EQ(marked, c.empty) << why;
        // Named alone, an epoch without a response fails saying so.
        ASSERT_EQ(load(c.path + "#" + c.alone, &why), nullptr);
        EXPECT_NE(why.find(": Response: expected at least one Stage (an empty Response describes no response)"),
                  std::string::npos)
            << why;
        EXPECT_EQ(lines_of(why).size(), 2u) << why;
    }
}

} // namespace
