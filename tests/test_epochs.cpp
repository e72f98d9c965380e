// Every channel epoch of every real multi-epoch file can be selected.
//
// The files are found by scanning tests/data and, when present, the wider
// collection ../shared/data/more (read in place: some of it may not be
// copied here): a file belongs if its load without a selector fails with
// "N channel epochs match".  For each, every selector the failure lists
// loads the epoch its line names, and so does the exact selector
// NET.STA.LOC.CHA@START/END of every epoch, also those past the list's cap
// of 20.  "Names" is checked through the reader: the selector, read by the
// file's reader, matches that one candidate and no other, and the loaded
// response holds the stages the reader converts for the epoch without any
// selector (kinds, stage numbers, roots, coefficients, tables).  A listed
// selector and the exact one of the same epoch load the same response, to
// the bit at a set of frequencies.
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

#include "load/load.hpp"
#include "ref_util.hpp"

namespace fs = std::filesystem;
using namespace reftest;

namespace {

const std::string kMore = RESPONSE_MORE_DATA;

enum class Format { Xml, Json, Resp, SacPz };

// The format of a data file, told by content as the loader does.
Format format_of(const std::string &text) {
    const std::size_t i = text.find_first_not_of(" \t\r\n");
    if (i != std::string::npos && text[i] == '<') return Format::Xml;
    if (i != std::string::npos && text[i] == '{') return Format::Json;
    if (text.find("B050F03") != std::string::npos) return Format::Resp;
    return Format::SacPz;
}

// The file's reader.
resp::ReadResult read_any(const std::string &path, const std::string &text, const resp::Selector &sel) {
    const resp::Source src{path, text};
    switch (format_of(text)) {
    case Format::Xml: return resp::read_stationxml(src, sel);
    case Format::Json: return resp::read_json(src, sel);
    case Format::Resp: return resp::read_resp(src, sel);
    case Format::SacPz: break;
    }
    return resp::read_sacpz(src, sel);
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

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void expect_same_numbers(const char *what, const double *a, const double *b, int n) {
    for (int k = 0; k < n; ++k) EXPECT_TRUE(same(a[k], b[k])) << what << "[" << k << "]: " << a[k] << " " << b[k];
}
void expect_same_roots(const char *what, const Complex_t *a, const Complex_t *b, int n) {
    for (int k = 0; k < n; ++k)
        EXPECT_TRUE(same(a[k].real, b[k].real) && same(a[k].imag, b[k].imag)) << what << "[" << k << "]";
}

// Two responses hold the same file data, group by group: kinds, stage
// numbers, roots, coefficients, tables.  (Not gains or A0, which the
// loader may treat further than the reader.)
void expect_same_stages(const Response *a, const Response *b) {
    ASSERT_EQ(a->ngroups, b->ngroups);
    EXPECT_EQ(a->lineno, b->lineno);
    EXPECT_STREQ(a->insname, b->insname);
    for (int i = 0; i < a->ngroups; ++i) {
        const Response_group &ga = a->groups[i], &gb = b->groups[i];
        SCOPED_TRACE("group " + std::to_string(i));
        ASSERT_EQ(ga.id, gb.id);
        EXPECT_EQ(ga.sequence, gb.sequence);
        EXPECT_STREQ(ga.description, gb.description);
        if (ga.id == RESPONSE_PAZ || ga.id == RESPONSE_IIR) {
            // Paz and Iir share their layout.
            const Paz *x = static_cast<const Paz *>(ga.pvt), *y = static_cast<const Paz *>(gb.pvt);
            ASSERT_EQ(x->npoles, y->npoles);
            ASSERT_EQ(x->nzeros, y->nzeros);
            expect_same_roots("poles", x->poles, y->poles, x->npoles);
            expect_same_roots("zeros", x->zeros, y->zeros, x->nzeros);
        } else if (ga.id == RESPONSE_FIR) {
            const Fir *x = static_cast<const Fir *>(ga.pvt), *y = static_cast<const Fir *>(gb.pvt);
            ASSERT_EQ(x->nnum, y->nnum);
            ASSERT_EQ(x->nden, y->nden);
            EXPECT_EQ(x->srate, y->srate);
            EXPECT_EQ(x->dec_factor, y->dec_factor);
            expect_same_numbers("num_coefs", x->num_coefs, y->num_coefs, x->nnum);
            expect_same_numbers("den_coefs", x->den_coefs, y->den_coefs, x->nden);
        } else if (ga.id == RESPONSE_FAP) {
            const Fap *x = static_cast<const Fap *>(ga.pvt), *y = static_cast<const Fap *>(gb.pvt);
            ASSERT_EQ(x->ntriplets, y->ntriplets);
            expect_same_numbers("freqs", x->freqs, y->freqs, x->ntriplets);
            expect_same_numbers("amps", x->amps, y->amps, x->ntriplets);
            expect_same_numbers("phases", x->phases, y->phases, x->ntriplets);
        } else if (ga.id == RESPONSE_FAP2) {
            const Fap2 *x = static_cast<const Fap2 *>(ga.pvt), *y = static_cast<const Fap2 *>(gb.pvt);
            ASSERT_EQ(x->ntriplets, y->ntriplets);
            expect_same_numbers("freqs", x->freqs, y->freqs, x->ntriplets);
            expect_same_numbers("amps", x->amps, y->amps, x->ntriplets);
            expect_same_numbers("phases", x->phases, y->phases, x->ntriplets);
        }
    }
}

// Two loads of one epoch give one response: the same stages, and the same
// value at every frequency tried, to the bit.
void expect_same_response(Response *a, Response *b) {
    expect_same_stages(a, b);
    for (double f : {1e-3, 0.02, 0.1, 1.0, 3.0, 10.0}) {
        std::string wa, wb;
        cplx x = eval_at(a, f, &wa), y = eval_at(b, f, &wb);
        EXPECT_TRUE(same(x.real(), y.real()) && same(x.imag(), y.imag())) << f << " Hz: " << x << " " << y;
        EXPECT_EQ(wa.substr(0, wa.find('\n')), wb.substr(0, wb.find('\n'))) << f << " Hz";  // then the name
    }
}

struct MultiFile {
    std::string path, log;
};

// Every file whose load without a selector fails with the candidate list.
const std::vector<MultiFile> &multi_epoch_files() {
    static const std::vector<MultiFile> files = [] {
        std::vector<std::string> paths;
        for (const std::string &root : {kData, kMore}) {
            if (!fs::is_directory(root)) continue;
            for (const auto &e : fs::recursive_directory_iterator(root))
                if (e.is_regular_file() && e.path().extension() != ".md") paths.push_back(e.path().string());
        }
        std::sort(paths.begin(), paths.end());
        std::vector<MultiFile> out;
        for (const std::string &p : paths) {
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
    expect_same_stages(r, resp::build_response(want, name, path));
    return r;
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
    if (!fs::is_directory(kMore)) {
        std::cout << "(" << kMore << " is absent: only tests/data scanned)\n";
        return;
    }
    for (const char *f : {"RESP.H2.H2O.00.HHZ", "ZI_11075.xml", "ANMO.one.xml", "RESP.IU.ANMO.response-1"})
        EXPECT_TRUE(found.count(f)) << f;
}

// Each line of the failure: "  PATH[#SELECTOR]  (START to END)[  no response]",
// one per epoch in file order, at most 20; the selector loads that epoch.
TEST(Epochs, EveryListedSelectorLoadsItsEpoch) {
    for (const MultiFile &f : multi_epoch_files()) {
        SCOPED_TRACE(f.path);
        const std::string text = slurp(f.path);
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
        const std::string text = slurp(f.path);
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
    std::vector<Case> cases = {
        {kData + "/stationxml/only_soh.xml", 2, {"TA.034A..ACE@2010-01-08T00:00:00"}, "TA.034A..ACE"},
    };
    if (fs::is_directory(kMore))
        cases.push_back({kMore + "/stationxml/ZI_11075.xml",
                         7,
                         {"ZI.11075..LOG@2010-07-26T15:51:00", "ZI.11075..LOG@2010-07-30T14:46:00",
                          "ZI.11075..LOG@2010-08-03T15:28:00"},
                         "ZI.11075..LOG@2010-08-01"});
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
