// The SAC pole-zero reader: the real files of tests/data/sacpz, the format's
// variants, block splitting and selection, and malformed input.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elog.h"
#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "response.h"
#include "helpers.hpp"

namespace {

using resp::Channel;
using resp::ReadResult;
using resp::Selector;

const std::string kData = std::string(RESPONSE_TEST_DATA) + "/sacpz/";

// Calls the reader on a text under the name t.pz, which is why the messages expected below begin
// with "t.pz:" and a line number.
const TextReader read{resp::read_sacpz, "t.pz"};

// The one channel a text holds.
Channel one(const std::string &text) {
    ReadResult rr = read(text);
    EXPECT_EQ(rr.matched.size(), 1u) << text;
    // An ASSERT cannot be used in a function that returns a value, and EXPECT goes on after a
    // failure. This return keeps the code below from indexing an empty list; the caller then gets
    // a channel without stages.
    if (rr.matched.size() != 1) return Channel();
    EXPECT_EQ(rr.matched[0].stages.size(), 1u);
    return rr.matched[0];
}

Response *load(const std::string &name) {
    // The log is emptied first, so the text shown on a failure comes from this load alone.
    elog_clear();
    Response *r = nullptr;
    int rc = get_response(name.c_str(), &r);
    EXPECT_EQ(rc, RESPONSE_OK) << name << "\n" << log_text();
    // Null after any failure, which the tests check before they use the result.
    return rc == RESPONSE_OK ? r : nullptr;
}

resp::Time iso(const char *s) {
    // Expected times go through the library's own parser, so they compare exactly with the times
    // of a block.
    resp::Time t = 0;
    EXPECT_TRUE(resp::parse_iso_time(s, t)) << s;
    return t;
}

// Each epoch of the IRIS-style multi-block file, picked by its selector.
TEST(SacPz, EveryEpochOfAMultiBlockFile) {
    // The selectors also cover the ways to write a time: a date, a date with time, and a year with
    // its day. Day 223 of 2014 is 11 August, so 23:59:59 on it is the last second of the older
    // instrument, while 2014-08-12T00:00:00 already picks the newer one: an epoch includes its
    // start and excludes its end.
    struct Case {
        const char *selector, *insname;
        int nzeros, npoles;
        double constant, pole0_re, pole0_im;
    } cases[] = {
        {"IU.ANMO.00.BH1", "Geotech KS-54000 Borehole Seismometer", 3, 5, 2.445137e+14, -4.085840e+01, 0},
        {"IU.ANMO.00.BH2", "Geotech KS-54000 Borehole Seismometer", 3, 5, 2.822448e+14, -5.410350e+01, 0},
        {"IU.ANMO.00.BHZ", "Geotech KS-54000 Borehole Seismometer", 3, 5, 2.745369e+14, -5.333170e+01, 0},
        {"IU.ANMO.10.BH1@2013-01-01", "Guralp CMG3-T Seismometer (borehole)", 3, 5, 2.437286e+18, -3.747990e-02, 3.671100e-02},
        {"IU.ANMO.10.BH1@2014-08-12T00:00:00", "T120 post hole, quiet", 7, 11, 1.667451e+27, -3.667210e-02, 3.676490e-02},
        {"IU.ANMO.10.BH2@2013,100", "Guralp CMG3-T Seismometer (borehole)", 3, 5, 2.422203e+18, -3.755830e-02, 3.671100e-02},
        {"IU.ANMO.10.BH2@2015-01-01", "T120 post hole, quiet", 7, 11, 1.665088e+27, -3.661400e-02, -3.705900e-02},
        {"IU.ANMO.10.BHZ@2014,223,23:59:59", "Guralp CMG3-T Seismometer (borehole)", 3, 5, 2.408391e+18, -3.749030e-02, 3.671100e-02},
        {"IU.ANMO.10.BHZ@2020-01-01", "T120 post hole, quiet", 7, 11, 1.665088e+27, -3.661400e-02, -3.705900e-02},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        std::string name = kData + "IU_ANMO_BH.sacpz#" + c.selector;
        Response *r = load(name);
        ASSERT_NE(r, nullptr);
        // filename keeps the selector as it was asked for; dfile is the path without it.
        EXPECT_STREQ(r->filename, name.c_str());
        EXPECT_EQ(r->dfile, kData + "IU_ANMO_BH.sacpz");
        EXPECT_STREQ(r->insname, c.insname);
        // The same number for all nine selectors: it belongs to the file as a whole, not to the
        // block that was picked.
        EXPECT_EQ(r->lineno, 355);
        ASSERT_EQ(r->ngroups, 1);
        const Response_group &g = r->groups[0];
        EXPECT_EQ(g.id, RESPONSE_PAZ);
        EXPECT_EQ(g.sequence, 1);
        EXPECT_EQ(g.apply, 1);
        // The record's description holds the first twelve characters of the name: "Geotech
        // KS-54000 Borehole Seismometer" gives "Geotech KS-5". The channel itself keeps it in
        // full, as the Headers test shows.
        EXPECT_EQ(std::string(g.description), std::string(c.insname).substr(0, 12));
        EXPECT_STREQ(g.author, "");
        const Arr *a = g.parameters;
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(a->input_units, "M");
        EXPECT_STREQ(a->output_units, "COUNTS");
        // Zero marks roots in radians per second, the unit of SAC pole-zero files. The whole
        // constant stands in the normalization, so the gain is 1.
        EXPECT_EQ(a->transfer_hz, 0);
        EXPECT_EQ(a->gain, 1.0);
        const Paz *p = static_cast<const Paz *>(g.pvt);
        EXPECT_EQ(p->nzeros, c.nzeros);
        EXPECT_EQ(p->npoles, c.npoles);
        // Exact equality is meant: the file's digits and the literal in the table must give the
        // same double.
        EXPECT_EQ(p->normalization, c.constant);
        EXPECT_EQ(p->frequency, 0.0);
        // Displacement input: every block starts with zeros at the origin.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(p->zeros[i].real, 0.0) << i;
        EXPECT_EQ(p->poles[0].real, c.pole0_re);
        EXPECT_EQ(p->poles[0].imag, c.pole0_im);
    }
}

TEST(SacPz, CandidatesOfAMultiBlockFile) {
    elog_clear();
    Response *r = nullptr;
    ReadResult rr;
    {
        // Read the file through the reader directly to see every candidate.
        FILE *f = std::fopen((kData + "IU_ANMO_BH.sacpz").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string text;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
        // The empty selector asks for all blocks, and the reader, unlike the loader, does not mind
        // that several match.
        rr = resp::read_sacpz(resp::Source{"IU_ANMO_BH.sacpz", text}, Selector());
    }
    // Three channels of location 00 with one epoch each, and three of location 10 with two each,
    // make nine.
    ASSERT_EQ(rr.candidates.size(), 9u);
    const char *chans[] = {"BH1", "BH2", "BHZ", "BH1", "BH1", "BH2", "BH2", "BHZ", "BHZ"};
    for (std::size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rr.candidates[i].net, "IU");
        EXPECT_EQ(rr.candidates[i].sta, "ANMO");
        EXPECT_EQ(rr.candidates[i].loc, i < 3 ? "00" : "10");
        EXPECT_EQ(rr.candidates[i].cha, chans[i]);
    }
    EXPECT_EQ(rr.candidates[0].start, iso("2012-03-12T20:28:00"));
    EXPECT_EQ(rr.candidates[0].end, resp::kOpenEnd);  // 2599-12-31
    EXPECT_EQ(rr.candidates[3].start, iso("2012-03-13T08:10:00"));
    EXPECT_EQ(rr.candidates[3].end, iso("2014-08-12T00:00:00"));
    // Every block matches an empty selector; only the first keeps its stage.
    ASSERT_EQ(rr.matched.size(), 9u);
    EXPECT_EQ(rr.matched[0].stages.size(), 1u);
    EXPECT_EQ(rr.matched[8].cha, "BHZ");
    // Through the loader the same file without a selector names all nine.
    EXPECT_NE(get_response((kData + "IU_ANMO_BH.sacpz").c_str(), &r), RESPONSE_OK);
    // The loader needs exactly one epoch, so it fails on this file and says how many there were to
    // choose from.
    EXPECT_NE(log_text().find("9 channel epochs match"), std::string::npos) << log_text();
}

TEST(SacPz, SmallRealFiles) {
    // listed_zeros is the number of zero rows the file really has; the rest up to nzeros are
    // implied and lie at the origin.
    struct Case {
        const char *file;
        int nzeros, npoles, listed_zeros;
        double constant;
    } cases[] = {
        {"hrv.bhe.sacpz", 3, 3, 0, 2.94283674E10},      // ZEROS 3 and no zero lines
        {"onezero.sacpz", 1, 0, 0, 1},                  // a differentiator
        {"SAC_PZs_NZ_CRLZ_HHZ", 5, 4, 2, 7.459202e+07}, // rdseed style, no headers
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Response *r = load(kData + c.file);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->ngroups, 1);
        EXPECT_STREQ(r->insname, "");
        EXPECT_STREQ(r->groups[0].description, "");
        EXPECT_STREQ(r->groups[0].parameters->input_units, "");
        const Paz *p = static_cast<const Paz *>(r->groups[0].pvt);
        EXPECT_EQ(p->nzeros, c.nzeros);
        EXPECT_EQ(p->npoles, c.npoles);
        EXPECT_EQ(p->normalization, c.constant);
        // Starts after the listed rows. For the file with 5 zeros and 2 rows it checks indices 2,
        // 3 and 4; for one without rows it checks them all.
        for (int i = c.listed_zeros; i < c.nzeros; ++i) {
            EXPECT_EQ(p->zeros[i].real, 0.0) << i;
            EXPECT_EQ(p->zeros[i].imag, 0.0) << i;
        }
    }
    Response *r = load(kData + "SAC_PZs_NZ_CRLZ_HHZ");
    ASSERT_NE(r, nullptr);
    const Paz *p = static_cast<const Paz *>(r->groups[0].pvt);
    // The listed roots must come before the implied ones, in the order of the file, with the real
    // part first and the sign kept.
    EXPECT_EQ(p->zeros[1].real, 867.0788);
    EXPECT_EQ(p->zeros[1].imag, -904.7779);
    EXPECT_EQ(p->poles[3].real, -314.1590);
    EXPECT_EQ(p->poles[3].imag, -202.3184);
    r = load(kData + "hrv.bhe.sacpz");
    ASSERT_NE(r, nullptr);
    p = static_cast<const Paz *>(r->groups[0].pvt);
    EXPECT_EQ(p->poles[2].real, -31.4160);
    // A line for ZEROS, one for POLES, three rows of poles and the CONSTANT make six.
    EXPECT_EQ(r->lineno, 6);
}

// Layout variants that all mean one block of 2 zeros (one listed), 1 pole
// and CONSTANT 5.
TEST(SacPz, LayoutVariants) {
    const char *texts[] = {
        "ZEROS 2\n1 2\nPOLES 1\n-3 4\nCONSTANT 5\n",
        "zeros 2\n1 2\npoles 1\n-3 4\nconstant 5",               // lower case, no final newline
        "ZEROS\t2\r\n\t1\t2\r\nPOLES 1\r\n-3  4 \r\nCONSTANT\t5e0\r\n", // tabs, CRLF
        "# made by hand\n* a comment\n\nPOLES 1\n-3 4\n\nZEROS 2\n1 2\nCONSTANT +5.0\n", // order free
        "CONSTANT 5\nZEROS 2\n+1.0e0 2\nPOLES 1\n-3 4\n",
    };
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        Channel c = one(t);
        ASSERT_EQ(c.stages.size(), 1u);
        const resp::Stage &s = c.stages[0];
        EXPECT_EQ(s.kind, resp::Kind::PAZ);
        EXPECT_FALSE(s.transfer_hz);
        // ZEROS 2 with one row: the listed zero comes first, and the second is filled in as 0 0.
        ASSERT_EQ(s.zeros.size(), 2u);
        EXPECT_EQ(s.zeros[0].re, 1);
        EXPECT_EQ(s.zeros[0].im, 2);
        EXPECT_EQ(s.zeros[1].re, 0);
        EXPECT_EQ(s.zeros[1].im, 0);
        ASSERT_EQ(s.poles.size(), 1u);
        EXPECT_EQ(s.poles[0].re, -3);
        EXPECT_EQ(s.poles[0].im, 4);
        EXPECT_EQ(s.normalization, 5);
        // The four codes joined are empty only if each of them is. A block without headers also
        // has no bounds, so it is open at both ends.
        EXPECT_EQ(c.net + c.sta + c.loc + c.cha, "");
        EXPECT_EQ(c.start, resp::kNoStart);
        EXPECT_EQ(c.end, resp::kOpenEnd);
    }
    // No CONSTANT: 1 (in a block that lists every zero and pole).  No POLES
    // at all: none.
    Channel c = one("ZEROS 1\n0 0\nPOLES 0\n");
    // Without a CONSTANT the block is accepted only because it is complete; MalformedInput has the
    // ones that look cut short.
    EXPECT_EQ(c.stages[0].normalization, 1.0);
    EXPECT_EQ(c.stages[0].zeros.size(), 1u);
    c = one("ZEROS 1\nCONSTANT 3\n");
    EXPECT_EQ(c.stages[0].normalization, 3.0);
    EXPECT_EQ(c.stages[0].zeros.size(), 1u);
    EXPECT_EQ(c.stages[0].poles.size(), 0u);
    // A value too small for a normal double is still that value.
    c = one("CONSTANT 1e-310\n");
    // A number parser can report such a tiny value as out of range, and the reader must not take
    // that for an error. A value too large, such as 1e999, is refused in MalformedInput.
    EXPECT_EQ(c.stages[0].normalization, 1e-310);
    // The largest count accepted pads to that many.
    c = one("POLES 10000\nCONSTANT 1\n");
    // Not one row is listed, so all the poles are filled in. The CONSTANT is needed, since without
    // it the missing rows would make the block look cut short. A count of 10001 is refused.
    EXPECT_EQ(c.stages[0].poles.size(), 10000u);
}

TEST(SacPz, Headers) {
    struct Case {
        const char *headers;
        const char *loc, *insname, *description, *in, *out;
        const char *start, *end;  // null: kNoStart / kOpenEnd
    } cases[] = {
        {"* LOCATION : --\n* INSTTYPE : STS-2\n* INPUT UNIT : M\n* OUTPUT UNIT : COUNTS\n"
         "* START : 2001-02-03T04:05:06\n* END : 2002-01-01T00:00:00Z\n",
         "", "STS-2", "STS-2", "M", "COUNTS", "2001-02-03T04:05:06", "2002-01-01T00:00:00"},
        {"* LOCATION :\n* DESCRIPTION : Streckeisen STS-2/G3 broadband\n* END : N/A\n"
         "* INPUT UNIT : M (Displacement)\n* OUTPUT UNIT : COUNTS (digital counts)\n",
         "", "Streckeisen STS-2/G3 broadband", "Streckeisen STS-2/G3 broadband", "M", "COUNTS", nullptr, nullptr},
        {"*location: ??\n*  input   unit :M\n* START : 2010,032,12:00:00\n* END : 2599-12-31T23:59:59\n",
         "", "BHZ", "", "M", "", "2010-02-01T12:00:00", nullptr},
        {"* LOCATION : 10\n* INSTTYPE : T120 post hole, quiet\n* DESCRIPTION : Albuquerque\n",
         "10", "T120 post hole, quiet", "T120 post hole, quiet", "", "", nullptr, nullptr},
        {"* LOCATION   (KHOLE): 10\n* INPUT UNIT        : M\n* START             : 2012-03-13T08:10:00\n",
         "10", "BHZ", "", "M", "", "2012-03-13T08:10:00", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.headers);
        // Every case gets the same three codes in front and a complete block without roots behind,
        // so only the headers under test differ.
        Channel c = one(std::string("* NETWORK : XX\n* STATION : ABC\n* CHANNEL : BHZ\n") + k.headers +
                        "ZEROS 0\nPOLES 0\nCONSTANT 2\n");
        EXPECT_EQ(c.net, "XX");
        EXPECT_EQ(c.sta, "ABC");
        EXPECT_EQ(c.loc, k.loc);
        EXPECT_EQ(c.cha, "BHZ");
        EXPECT_EQ(c.insname, k.insname);
        ASSERT_EQ(c.stages.size(), 1u);
        EXPECT_EQ(c.stages[0].description, k.description);
        EXPECT_EQ(c.stages[0].input_units, k.in);
        EXPECT_EQ(c.stages[0].output_units, k.out);
        // An END of N/A, or one in 2599, means an open end, so those rows have a null here.
        EXPECT_EQ(c.start, k.start ? iso(k.start) : resp::kNoStart);
        EXPECT_EQ(c.end, k.end ? iso(k.end) : resp::kOpenEnd);
    }
    // The description is the name in full, multi-byte characters and all.
    Channel c = one("* INSTTYPE : Mikrofone für Infraschall\nZEROS 0\nPOLES 0\n");
    EXPECT_EQ(c.stages[0].description, "Mikrofone für Infraschall");
}

// Where one block ends and the next begins.
TEST(SacPz, BlockSplitting) {
    // Header-less blocks one after another: a keyword seen again starts a block.
    ReadResult rr = read("ZEROS 1\nPOLES 1\n-1 0\nCONSTANT 2\nZEROS 2\nPOLES 0\nCONSTANT 3\n");
    // The second ZEROS comes after a complete block, so it opens a new one and does not overwrite
    // the first.
    ASSERT_EQ(rr.candidates.size(), 2u);
    ASSERT_EQ(rr.matched.size(), 2u);
    EXPECT_EQ(rr.matched[0].stages[0].normalization, 2);
    EXPECT_EQ(rr.matched[0].stages[0].poles.size(), 1u);
    // A header after data starts a block; comments without ':' do not.
    const std::string two = "* NETWORK : XX\n* STATION : A\n* CHANNEL : BHZ\nZEROS 1\nCONSTANT 2\n"
                            "* ********\n"
                            "* NETWORK : XX\n* STATION : B\n* CHANNEL : BHZ\nZEROS 2\n3 4\nCONSTANT 5\n";
    // Both blocks are listed as candidates, but only the one of station B matches. The row of
    // stars between them has no colon and belongs to no header.
    rr = read(two, code("XX", "B", "", "BHZ"));
    ASSERT_EQ(rr.candidates.size(), 2u);
    EXPECT_EQ(rr.candidates[0].sta, "A");
    ASSERT_EQ(rr.matched.size(), 1u);
    EXPECT_EQ(rr.matched[0].stages[0].zeros.size(), 2u);
    EXPECT_EQ(rr.matched[0].stages[0].zeros[0].re, 3);
    EXPECT_EQ(rr.matched[0].stages[0].normalization, 5);
    // A fault in a block nobody asked for does not fail the load.
    std::string bad = two;
    // Replaces the first CONSTANT only, the one of station A, and leaves the number of lines as it
    // was.
    bad.replace(bad.find("CONSTANT 2"), 10, "CONSTANT x");
    rr = read(bad, code("XX", "B", "", "BHZ"));
    EXPECT_EQ(rr.matched.size(), 1u);
    EXPECT_NE(read_error(read, bad, code("XX", "A", "", "BHZ")).find("t.pz:5: XX.A..BHZ: CONSTANT"), std::string::npos);
    // A file of comments alone holds no block.
    EXPECT_EQ(read("* nothing here\n*\n").candidates.size(), 0u);
}

// Selected blocks with a fault: the message names file:line, the channel when
// known, and what was expected.
TEST(SacPz, MalformedInput) {
    const std::string h = "* NETWORK : XX\n* STATION : ABC\n* LOCATION : 00\n* CHANNEL : BHZ\n";
    struct Case {
        std::string text, message;
    } cases[] = {
        {"ZEROS x\n", "t.pz:1: ZEROS: expected a count, found \"ZEROS x\""},
        {"ZEROS\n", "t.pz:1: ZEROS: expected a count"},
        {"POLES 1 2\n", "t.pz:1: POLES: expected a count, found \"POLES 1 2\""},
        {"ZEROS -1\n", "t.pz:1: ZEROS -1: expected a count from 0 to 10000"},
        {"ZEROS 10001\n", "t.pz:1: ZEROS 10001: expected a count from 0 to 10000"},
        {"ZEROS 2000000000\n1 2\n3 4\n", "t.pz:1: ZEROS 2000000000: expected a count from 0 to 10000"},
        {"ZEROS 99999999999999999999\n", "t.pz:1: ZEROS: expected a count"},
        {"ZEROS 1\n1 2\n3 4\n", "t.pz:3: more zeros listed than the 1 of line 1, found \"3 4\""},
        {"POLES 0\n1 2\n", "t.pz:2: more poles listed than the 0 of line 1"},
        {"POLES 1\n1 2\nZEROS 0\n3 4\n", "t.pz:4: more zeros listed than the 0 of line 3"},
        {"POLES 2\n1\n", "t.pz:2: poles: expected two numbers (real imaginary), found \"1\""},
        {"POLES 2\n1 2 3\n", "t.pz:2: poles: expected two numbers (real imaginary), found \"1 2 3\""},
        {"ZEROS 2\n1 abc\n", "t.pz:2: zeros: expected two numbers (real imaginary), found \"1 abc\""},
        {"ZEROS 2\n1 1e999\n", "t.pz:2: zeros: expected two numbers"},
        {"ZEROS 2\n1,5 2\n", "t.pz:2: zeros: expected two numbers"},
        {"ZEROS 2\n+-1 2\n", "t.pz:2: zeros: expected two numbers"},
        {"ZEROS +-1\n", "t.pz:1: ZEROS: expected a count"},
        {"CONSTANT\n", "t.pz:1: CONSTANT: expected one number, found \"CONSTANT\""},
        {"CONSTANT 1 2\n", "t.pz:1: CONSTANT: expected one number"},
        {"CONSTANT nan\n", "t.pz:1: CONSTANT: expected one number"},
        {"CONSTANT 1e-400abc\n", "t.pz:1: CONSTANT: expected one number"},
        {"CONSTANT 1\n1 2\n", "t.pz:2: expected ZEROS, POLES or CONSTANT, found \"1 2\""},
        {"ZEROS 0\nGAIN 5\n", "t.pz:2: expected ZEROS, POLES or CONSTANT, found \"GAIN 5\""},
        {"1 2\nZEROS 0\n", "t.pz:1: expected ZEROS, POLES or CONSTANT, found \"1 2\""},
        {"ZEROS 0\n" + std::string(100, 'x') + "\n", "found \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\""},
        {h + "POLES 1\nabc def\n", "t.pz:6: XX.ABC.00.BHZ: poles: expected two numbers (real imaginary)"},
        {h + "* START : 2001-13-01\nZEROS 0\n", "t.pz:5: XX.ABC.00.BHZ: START: expected a time YYYY-MM-DDTHH:MM:SS, found \"2001-13-01\""},
        {h + "* END : soon\nZEROS 0\n", "t.pz:5: XX.ABC.00.BHZ: END: expected a time"},
        {h + "* START : 2002-01-01\n* END : 2001-01-01\nZEROS 0\n", "t.pz:6: XX.ABC.00.BHZ: END 2001-01-01 is not after START 2002-01-01"},
        {h, "t.pz:1: XX.ABC.00.BHZ: expected ZEROS, POLES or CONSTANT after the headers"},
        // Cut short: no CONSTANT, and rows or the POLES left out as well.
        {"ZEROS 3\nPOLES 2\n-1 0\n", "t.pz:2: POLES 2 lists 1 and the block has no CONSTANT: it looks cut short"},
        {"ZEROS 3\nPOLES 2\n-1 0\n-2 0\n", "t.pz:1: ZEROS 3 lists 0 and the block has no CONSTANT"},
        {h + "ZEROS 2\n0 0\n0 0\n", "t.pz:5: XX.ABC.00.BHZ: ZEROS without POLES, and the block has no CONSTANT"},
        {h + "ZEROS 2\n0 0\n0 0\nPOLES 0\nCONSTANT 2\n" + h + "ZEROS 2\n0 0\n",
         "t.pz:14: XX.ABC.00.BHZ: ZEROS 2 lists 1 and the block has no CONSTANT"},
    };
    for (const Case &c : cases) {
        // No selector is given here, so every block counts as asked for and a fault in any of them
        // is reported.
        std::string got = read_error(read, c.text);
        // On a mismatch the input, the expected part and the actual message are shown together, as
        // the index of a case would say little.
        EXPECT_NE(got.find(c.message), std::string::npos) << "input:\n" << c.text << "\nexpected: " << c.message
                                                          << "\ngot:      " << got;
    }
}

} // namespace
