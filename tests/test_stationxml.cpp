// The StationXML reader: the stage mapping on a few real files field by
// field (every file is in test_datafiles.cpp), selection, malformed
// documents, and refusal of DTDs and entities.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elog.h"
#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "response.h"
#include "helpers.hpp"
#include "index/index.hpp"
#include "inventory.h"
#include "temp_dir.hpp"

namespace {

using resp::Channel;
using resp::ReadResult;
using resp::Selector;
using resp::Stage;

// The trailing slash is part of the constant, so a file name is appended directly. The result may
// go on to carry a selector, as in kDir + "IU_ANMO_BH.xml#IU.ANMO.10.BH1".
const std::string kDir = std::string(RESPONSE_TEST_DATA) + "/stationxml/";

// Loads name through get_response; null with the log in *err on failure.
Response *try_load(const std::string &name, std::string *err = nullptr) {
    // The log is cleared before the load, so that the text copied into *err afterwards belongs to
    // this call and not to an earlier one in the same process.
    elog_clear();
    Response *r = nullptr;
    if (get_response(name.c_str(), &r) == RESPONSE_OK) return r;
    if (err) *err = log_text();
    return nullptr;
}

// Reports a failed load with the log, but cannot stop the test: gtest's ASSERT macros need a
// function returning void. A null pointer therefore still reaches the caller, which has to assert
// on it before it dereferences the result.
Response *load(const std::string &name) {
    std::string err;
    Response *r = try_load(name, &err);
    EXPECT_NE(r, nullptr) << name << "\n" << err;
    return r;
}

// Binds the reader to the source name t.xml, which is why the expected messages below begin with
// "t.xml:" followed by line and column. Changing the name here breaks those strings.
const TextReader read{resp::read_stationxml, "t.xml"};

// The one channel a document holds, converted.
Channel one(const std::string &text) {
    // With no match, a default Channel is returned instead of indexing an empty vector. Such a
    // channel has no stages, so callers compare kinds() or the stage count before they rely on
    // stages[0].
    ReadResult rr = read(text);
    EXPECT_EQ(rr.matched.size(), 1u) << text;
    return rr.matched.empty() ? Channel() : rr.matched[0];
}

// One-letter kind of each stage, e.g. "PPFFI": P PAZ, A FAP, F FIR, I IIR,
// B FAP2, Y polynomial.
std::string kinds(const Channel &c) {
    std::string s;
    // The enum value of the kind is used as an index into the literal, so the letters must stand
    // in the order of the enumerators: 0 gives P, 1 A, 2 F, 3 I, 4 B and 5 Y. Reordering or
    // extending the enum means changing this string too.
    for (const Stage &st : c.stages) s += "PAFIBY"[static_cast<int>(st.kind)];
    return s;
}

// pvt is untyped and the cast checks nothing. The caller has to know from the file, or from an
// assertion on the group's id, that group i really is of this kind. The index is the position in
// groups, counted from 0, while stage numbers in the comments below count from 1.
const Paz *paz(const Response *r, int i) { return static_cast<const Paz *>(r->groups[i].pvt); }
const Fir *fir(const Response *r, int i) { return static_cast<const Fir *>(r->groups[i].pvt); }
const Arr *arr(const Response *r, int i) { return r->groups[i].parameters; }

// A document with one channel XX.STA.00.BHZ whose Response holds body.
std::string doc(const std::string &body, const std::string &channel_attrs = "startDate=\"2020-01-01T00:00:00\"") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.1\">\n"
           " <Source>test</Source>\n"
           " <Network code=\"XX\">\n"
           "  <Station code=\"STA\">\n"
           "   <Channel code=\"BHZ\" locationCode=\"00\" " +
           channel_attrs +
           ">\n"
           "    <Response>\n" +
           body +
           "    </Response>\n"
           "   </Channel>\n"
           "  </Station>\n"
           " </Network>\n"
           "</FDSNStationXML>\n";
}

// Must stay above kPz, whose initializer reads it: namespace-scope objects of one source file are
// initialized in order of definition.
const std::string kGain = "<StageGain><Value>2</Value><Frequency>1</Frequency></StageGain>";
// A complete analog stage: factor 3 at 1 Hz, a zero at 0 and a pole at -1+1i. Tests derive
// variants by searching for literal pieces of it, so the spelling matters. "<Real>-1</Real>" and
// "<Imaginary>1</Imaginary>" occur once because the zero has 0 for both parts. It ends in a
// newline, so whatever follows starts a new line.
const std::string kPz =
    "<Stage number=\"1\"><PolesZeros name=\"sensor\"><InputUnits><Name>M/S</Name></InputUnits>"
    "<OutputUnits><Name>V</Name></OutputUnits><PzTransferFunctionType>LAPLACE (RADIANS/SECOND)"
    "</PzTransferFunctionType><NormalizationFactor>3</NormalizationFactor><NormalizationFrequency>1"
    "</NormalizationFrequency><Zero><Real>0</Real><Imaginary>0</Imaginary></Zero>"
    "<Pole><Real>-1</Real><Imaginary>1</Imaginary></Pole></PolesZeros>" +
    kGain + "</Stage>\n";

// The one correction argument fills both Delay and Correction, in seconds. The numbers are passed
// as text so that tests can also supply ones the reader has to refuse, such as "-1e-3" or
// "4294967296".
std::string decimation(const char *rate, const char *factor, const char *correction = "0") {
    return std::string("<Decimation><InputSampleRate>") + rate + "</InputSampleRate><Factor>" + factor +
           "</Factor><Offset>0</Offset><Delay>" + correction + "</Delay><Correction>" + correction +
           "</Correction></Decimation>";
}

// The stage number also forms the filter name, so stage 1 is called "fir1", which the symmetry
// test expects as its description. The symmetry word is inserted as given, which lets a test pass
// an unknown one.
std::string fir_stage(int n, const char *symmetry, const std::string &taps, const std::string &dec) {
    return "<Stage number=\"" + std::to_string(n) + "\"><FIR name=\"fir" + std::to_string(n) +
           "\"><InputUnits><Name>COUNTS</Name></InputUnits><OutputUnits><Name>COUNTS</Name></OutputUnits>"
           "<Symmetry>" + symmetry + "</Symmetry>" + taps + "</FIR>" + dec + kGain + "</Stage>\n";
}

// Coefficients are given as strings, so the document holds exactly the digits written in the test.
std::string taps(std::initializer_list<const char *> v) {
    std::string s;
    for (const char *t : v) s += std::string("<NumeratorCoefficient>") + t + "</NumeratorCoefficient>";
    return s;
}

// ---------------------------------------------------------------- real files

// SeisComP's single-line Titan + Centaur description.
TEST(StationXml, TitanCentaurFields) {
    Response *r = load(kDir + "TITA1.HGZ");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->ngroups, 6);
    // The whole description stands on one line of the file, so the recorded line is 1.
    EXPECT_EQ(r->lineno, 1);
    EXPECT_STREQ(r->insname, "Nanometrics Titan Accelerometer");

    // Stage 1: the zeros are numbered from 6, the poles from 0: document
    // order is what counts.
    const Paz *p = paz(r, 0);
    // Groups are indexed from 0 while sequence keeps the document's stage number, so group 0 has
    // sequence 1.
    EXPECT_EQ(r->groups[0].sequence, 1);
    EXPECT_STREQ(r->groups[0].description, "NRL/Nanometr");
    ASSERT_EQ(p->nzeros, 1);
    ASSERT_EQ(p->npoles, 6);
    EXPECT_EQ(p->zeros[0].real, -515);
    EXPECT_EQ(p->poles[0].real, -977);
    EXPECT_EQ(p->poles[0].imag, 328);
    EXPECT_EQ(p->poles[5].imag, -4946);
    EXPECT_EQ(p->normalization, 1.0077e+18);
    EXPECT_EQ(p->frequency, 1);
    EXPECT_STREQ(arr(r, 0)->input_units, "M/S**2");
    EXPECT_STREQ(arr(r, 0)->output_units, "V");
    EXPECT_EQ(arr(r, 0)->gain, 1.02);
    EXPECT_EQ(arr(r, 0)->transfer_hz, 0);

    // Stage 2: an empty Coefficients element with a Decimation: the one-tap
    // gain stage, keeping the 30 kHz rate.
    const Fir *f = fir(r, 1);
    ASSERT_EQ(f->nnum, 1);
    EXPECT_EQ(f->num_coefs[0], 1.0);
    EXPECT_EQ(f->nden, 0);
    EXPECT_EQ(f->srate, 30000);
    EXPECT_EQ(f->midpoint, 0);
    EXPECT_STREQ(r->groups[1].description, "");
    EXPECT_STREQ(arr(r, 1)->input_units, "V");
    EXPECT_STREQ(arr(r, 1)->output_units, "COUNTS");

    // Stage 3: a one-coefficient FIR carrying the digitizer gain.
    f = fir(r, 2);
    ASSERT_EQ(f->nnum, 1);
    EXPECT_EQ(f->num_coefs[0], 1.0);
    EXPECT_EQ(arr(r, 2)->gain, 400000);
    EXPECT_EQ(arr(r, 2)->gain_frequency, 0);
    EXPECT_EQ(f->midpoint, 0);

    // Stages 4-6: flagged NONE but exactly symmetric: referenced to the
    // middle tap whatever the correction says.
    struct {
        int nnum, dec;
        double srate, correction;
    } firs[] = {{173, 15, 30000, 0.002866667}, {95, 5, 2000, 0.0235}, {223, 2, 400, 0.2775}};
    // Group 3 + i holds stage i + 4, and the trace shows the stage number.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 4);
        f = fir(r, 3 + i);
        EXPECT_EQ(f->nnum, firs[i].nnum);
        EXPECT_EQ(f->dec_factor, firs[i].dec);
        EXPECT_EQ(f->srate, firs[i].srate);
        // The first filter tells the two rules apart: its middle tap is (173 - 1) / 2 = 86, while
        // correction times rate gives 0.002866667 * 30000 = 86.00001. An exact comparison passes
        // only if the midpoint comes from the tap count. The correction itself is still stored as
        // the file states it.
        EXPECT_EQ(f->midpoint, (firs[i].nnum - 1) / 2.0);
        EXPECT_EQ(arr(r, 3 + i)->correction, firs[i].correction);
        EXPECT_EQ(arr(r, 3 + i)->delay, firs[i].correction);
        // Tap k is compared with its mirror image nnum - 1 - k, bit for bit and without tolerance,
        // since the midpoint rule depends on exact symmetry. ASSERT ends the test at the first
        // difference instead of reporting hundreds.
        for (int k = 0; k < f->nnum; ++k) ASSERT_EQ(f->num_coefs[k], f->num_coefs[f->nnum - 1 - k]) << k;
    }
    EXPECT_EQ(fir(r, 3)->num_coefs[0], -4.362506e-10);
}

TEST(StationXml, DigitalPolesZerosWithoutDecimation) {
    Response *r = load(kDir + "DK.BSD..BHZ.xml");
    ASSERT_NE(r, nullptr);
    // Has to be fatal: the indexes below go up to 9, which needs ten groups.
    ASSERT_EQ(r->ngroups, 10);
    // Stage 9: DIGITAL (Z-TRANSFORM) with no Decimation: an IIR whose rate
    // comes from stage 8 (200 Hz decimated by 2), as stage 10 confirms.
    const Response_group &g = r->groups[8];
    EXPECT_EQ(g.id, RESPONSE_IIR);
    EXPECT_EQ(g.sequence, 9);
    EXPECT_STREQ(g.description, "GFZ:DK1980:H");
    // 200 Hz divided by the factor 2 of stage 8 is 100 Hz. The rate is read from the group's
    // parameters here, while for the FIR of stage 10 it is read from the filter record.
    EXPECT_EQ(g.parameters->samplerate, 100);
    const Iir *iir = static_cast<const Iir *>(g.pvt);
    ASSERT_EQ(iir->nzeros, 1);
    ASSERT_EQ(iir->npoles, 1);
    EXPECT_EQ(iir->zeros[0].real, 1);
    EXPECT_EQ(iir->poles[0].real, 0.99937);
    EXPECT_EQ(fir(r, 9)->srate, 100);
    // EVEN FIRs: 17 listed -> 34 taps, referenced to their centre.
    EXPECT_EQ(fir(r, 3)->nnum, 34);
    // With 34 taps the centre lies between taps 16 and 17, (34 - 1) / 2 = 16.5. The next two
    // checks confirm the mirroring at the outer pair, 0 and 33, and at the inner pair, 16 and 17,
    // where the last listed coefficient appears twice.
    EXPECT_EQ(fir(r, 3)->midpoint, 16.5);
    EXPECT_EQ(fir(r, 3)->num_coefs[0], fir(r, 3)->num_coefs[33]);
    EXPECT_EQ(fir(r, 3)->num_coefs[16], fir(r, 3)->num_coefs[17]);
    // A sensor description beats its type and model.
    EXPECT_STREQ(r->insname, "GFZ:DK1980:STS-2/G3/g=1500");
}

TEST(StationXml, EmptyStageAndRationalCoefficients) {
    Response *r = load(kDir + "AU.MEEK.xml");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->ngroups, 5);
    // Stage 2 holds only a StageGain: a PAZ without roots, A0 = 1.
    const Paz *p = paz(r, 1);
    // A stage without any filter element still takes a place in the group list, so the stages
    // after it keep their positions.
    EXPECT_EQ(r->groups[1].id, RESPONSE_PAZ);
    EXPECT_EQ(p->npoles, 0);
    EXPECT_EQ(p->nzeros, 0);
    EXPECT_EQ(p->normalization, 1);
    EXPECT_EQ(p->frequency, 4);
    EXPECT_EQ(arr(r, 1)->gain, 8);
    EXPECT_STREQ(arr(r, 1)->input_units, "");
    // Stage 5: 5 numerators and 5 denominators stay one rational FIR, its
    // phase referenced to the correction (0.01 s at 200 Hz).
    const Fir *f = fir(r, 4);
    // The tap counts are asserted before the coefficient arrays are indexed, so a wrong count ends
    // the test instead of reading past an array.
    ASSERT_EQ(f->nnum, 5);
    ASSERT_EQ(f->nden, 5);
    EXPECT_EQ(f->den_coefs[0], .517478);
    EXPECT_EQ(f->den_coefs[2], 4.23886);
    EXPECT_EQ(f->srate, 200);
    EXPECT_EQ(f->dec_factor, 10);
    // 0.01 * 200 = 2 taps. The value is a product of a decimal fraction, so it is compared with a
    // few units of rounding allowed, unlike the tap-count midpoints above.
    EXPECT_DOUBLE_EQ(f->midpoint, 2.0);
    // Leading-dot numbers (".000301355") are numbers.
    EXPECT_EQ(fir(r, 3)->num_coefs[0], -.000301355);
    EXPECT_EQ(fir(r, 3)->nnum, 29);
    // Location "  " is the empty location; the Sensor gives only a Type.
    EXPECT_STREQ(r->insname, "Guralp CMG40T_1to100/GDAS");
}

TEST(StationXml, HertzPolesZerosOddFirsListAndPolynomial) {
    Response *r = load(kDir + "G_CAN__LHZ.xml");
    ASSERT_NE(r, nullptr);
    // Both leading stages state their roots in hertz, which transfer_hz = 1 records. The pole
    // values below are compared with the figures in the file's own unit, with no conversion to
    // radians.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r->groups[i].id, RESPONSE_PAZ);
        EXPECT_EQ(arr(r, i)->transfer_hz, 1) << i;
    }
    EXPECT_EQ(paz(r, 0)->normalization, 100.295);
    EXPECT_EQ(paz(r, 0)->poles[0].real, -0.00196389);
    EXPECT_STREQ(arr(r, 0)->input_units, "m/s");

    r = load(kDir + "XM.05.xml");
    ASSERT_NE(r, nullptr);
    for (int i = 2; i < 5; ++i) {
        SCOPED_TRACE(i);
        const Fir *f = fir(r, i);
        // An ODD list names its centre once: 250 mirrored pairs plus the centre make 2 * 251 - 1 =
        // 501 taps, with the centre at index 250.
        ASSERT_EQ(f->nnum, 501);  // 251 listed, the last one the centre
        EXPECT_EQ(f->midpoint, 250);
        EXPECT_STREQ(r->groups[i].description, "GURALPFIR");
        // Pairs tap k with tap 500 - k, so k = 249 meets 251. The centre at 250 has no partner and
        // is left to the check that follows.
        for (int k = 0; k < 250; ++k) ASSERT_EQ(f->num_coefs[k], f->num_coefs[500 - k]) << k;
        // The centre must differ from its neighbour. If the last listed value were repeated, as
        // for an EVEN filter, the two would be equal.
        EXPECT_NE(f->num_coefs[250], f->num_coefs[249]);
    }

    r = load(kDir + "issue3275.xml");
    ASSERT_NE(r, nullptr);
    // The kind is asserted before the cast, because pvt would otherwise be read as the wrong
    // record type.
    ASSERT_EQ(r->groups[0].id, RESPONSE_FAP);
    const Fap *t = static_cast<const Fap *>(r->groups[0].pvt);
    ASSERT_EQ(t->ntriplets, 6);
    EXPECT_EQ(t->freqs[0], 0.1172);
    EXPECT_EQ(t->amps[0], 0.00138495);
    EXPECT_EQ(t->phases[0], -5.0);
    EXPECT_EQ(t->freqs[5], 3.3984);
    EXPECT_EQ(t->phases[5], -167.56);
    EXPECT_EQ(t->amp_errors[3], 0);
    EXPECT_STREQ(r->insname, "SHZ");  // empty Sensor Type: the channel code

    r = load(kDir + "polynomial_response.xml");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->groups[0].id, RESPONSE_POLYNOMIAL);
    // The coefficients of a polynomial stage are read from the group's parameters, not through pvt
    // as for the other kinds. The count is asserted first because two entries are read.
    ASSERT_EQ(arr(r, 0)->ncoefficients, 2);
    EXPECT_EQ(arr(r, 0)->coefficients[0], -4.8543689320388355);
    EXPECT_EQ(arr(r, 0)->coefficients[1], 4.8543689320388355);
    EXPECT_EQ(arr(r, 0)->gain, 1);
    EXPECT_STREQ(r->groups[0].description, "CHIT.41.LTZ.");
}

TEST(StationXml, ChannelAndSensitivity) {
    std::string text;
    {
        // The reader works on text in memory, so the file is loaded here. Binary mode keeps its
        // bytes, and with them the line count checked below, the same on every platform.
        FILE *f = std::fopen((kDir + "IU_ANMO_BH.xml").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        // fread returns how many bytes it stored, and that many are appended, so a short last
        // block brings no stale bytes from the buffer. A return of 0 ends the loop.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    // Network, station, location and channel alone would leave several epochs of this file in
    // play, so the time below narrows the choice to one.
    Selector sel = code("IU", "ANMO", "10", "BHZ");
    sel.has_time = true;
    ASSERT_TRUE(resp::parse_iso_time("2014-08-12T00:00:00", sel.time));  // start is inclusive
    ReadResult rr = resp::read_stationxml(resp::Source{"IU_ANMO_BH.xml", text}, sel);
    // Candidates are the channel epochs found in the file, whatever the selector says, while
    // matched holds those the selector picks: here 9 against 1.
    ASSERT_EQ(rr.candidates.size(), 9u);
    ASSERT_EQ(rr.matched.size(), 1u);
    const Channel &c = rr.matched[0];
    EXPECT_EQ(resp::channel_code(c), "IU.ANMO.10.BHZ");
    resp::Time t;
    ASSERT_TRUE(resp::parse_iso_time("2014-08-12T00:00:00", t));
    EXPECT_EQ(c.start, t);
    EXPECT_EQ(c.end, resp::kOpenEnd);  // 2599-12-31
    EXPECT_TRUE(c.has_sensitivity);
    EXPECT_EQ(c.input_units, "M/S");
    EXPECT_EQ(c.output_units, "COUNTS");
    EXPECT_GT(c.sensitivity, 0);
    EXPECT_EQ(c.lines, 1696);
    // Only the selected epoch was converted; every epoch is a candidate.
    EXPECT_EQ(rr.candidates[3].end, rr.candidates[4].start);
    EXPECT_EQ(rr.candidates[0].loc, "00");
}

// The candidate list names selectors that load when pasted back.
TEST(StationXml, CandidateSelectorsAreReadyToCopy) {
    std::string err;
    // The selector names a channel with two epochs and no time, so the load is ambiguous and
    // fails. The log left in err is the text under test.
    ASSERT_EQ(try_load(kDir + "IU_ANMO_BH.xml#IU.ANMO.10.BH1", &err), nullptr);
    std::vector<std::string> picks;
    // Each candidate line is two spaces, the selector, two spaces and an opening parenthesis. The
    // pick starts at b + 2 and runs to e. Searching on from e finds the next line. If the
    // parenthesis were absent, e would be npos, the pick would run to the end of the text and the
    // next search would end the loop.
    for (std::size_t b = 0; (b = err.find("  " + kDir, b)) != std::string::npos;) {
        std::size_t e = err.find("  (", b + 2);
        picks.push_back(err.substr(b + 2, e - b - 2));
        b = e;
    }
    ASSERT_EQ(picks.size(), 2u) << err;
    EXPECT_EQ(picks[0], kDir + "IU_ANMO_BH.xml#IU.ANMO.10.BH1@2012-03-13T08:10:00");
    EXPECT_EQ(picks[1], kDir + "IU_ANMO_BH.xml#IU.ANMO.10.BH1@2014-08-12T00:00:00");
    // The picked strings are passed to the loader unchanged. The differing pole counts, 5 and 11,
    // then show that each selector reached its own epoch and not the same one twice.
    Response *a = load(picks[0]), *b = load(picks[1]);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(paz(a, 0)->npoles, 5);
    EXPECT_EQ(paz(b, 0)->npoles, 11);
}

// ---------------------------------------------------------------- mapping

TEST(StationXml, SymmetryExpansionAndMidpoint) {
    struct Case {
        const char *symmetry;
        // The list refers to an array the compiler creates. That array lives as long as cases
        // because the element is initialized in place from braces; a Case copied to somewhere
        // longer lived would be left pointing at nothing.
        std::initializer_list<const char *> given;
        std::vector<double> taps;
        double midpoint;  // with correction 0.25 s at 8 Hz
    } cases[] = {
        {"ODD", {"1", "2", "3"}, {1, 2, 3, 2, 1}, 2},
        {"EVEN", {"1", "2"}, {1, 2, 2, 1}, 1.5},
        {"NONE", {"1", "2", "1"}, {1, 2, 1}, 1},       // exactly symmetric
        {"NONE", {"1", "2", "3"}, {1, 2, 3}, 2},       // 0.25 s * 8 Hz
        {"NONE", {"1", "2", "1.0000001"}, {1, 2, 1.0000001}, 2},
        {"ODD", {"5"}, {5}, 0},
    };
    // All cases share a correction of 0.25 s at 8 Hz, which is 2 taps. {1, 2, 1} is symmetric and
    // takes (3 - 1) / 2 = 1 instead. {1, 2, 1.0000001} misses symmetry in its last tap and falls
    // back to 2, so no tolerance is applied. EVEN {1, 2} expands to four taps centred at 1.5.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.symmetry) + " " + std::to_string(c.taps.size()));
        Channel ch = one(doc(fir_stage(1, c.symmetry, taps(c.given), decimation("8", "2", "0.25"))));
        ASSERT_EQ(kinds(ch), "F");
        const Stage &s = ch.stages[0];
        EXPECT_EQ(s.num, c.taps);
        // The errors are expanded along with the taps, so both vectors can be walked with one
        // index.
        EXPECT_EQ(s.num_errors.size(), c.taps.size());
        EXPECT_EQ(s.midpoint, c.midpoint);
        EXPECT_EQ(s.samplerate, 8);
        EXPECT_EQ(s.dec_factor, 2);
        EXPECT_EQ(s.description, "fir1");
        EXPECT_EQ(s.gain, 2);
        EXPECT_TRUE(s.has_gain);
    }
}

// Which group each kind of stage becomes.
TEST(StationXml, StageKinds) {
    const std::string units = "<InputUnits><Name>V</Name></InputUnits><OutputUnits><Name>COUNTS</Name></OutputUnits>";
    // The checks after the loop address cases 1, 4, 5 and 6 by position. A new case belongs at the
    // end of the table, or those indexes must move with it.
    struct Case {
        const char *what;
        std::string body;
        const char *kinds;
    } cases[] = {
        {"gain only", "<Stage number=\"1\">" + kGain + "</Stage>", "P"},
        {"decimation only", "<Stage number=\"1\">" + decimation("10", "1") + kGain + "</Stage>", "F"},
        {"empty FIR, no decimation", "<Stage number=\"1\"><FIR>" + units + "<Symmetry>NONE</Symmetry></FIR>" + kGain + "</Stage>", "P"},
        {"empty ResponseList", "<Stage number=\"1\"><ResponseList>" + units + "</ResponseList>" + kGain + "</Stage>", "P"},
        {"analog constant", "<Stage number=\"1\"><Coefficients>" + units +
             "<CfTransferFunctionType>ANALOG (RADIANS/SECOND)</CfTransferFunctionType><Numerator>4</Numerator>"
             "</Coefficients>" + decimation("10", "1") + kGain + "</Stage>", "P"},
        {"digital PZ with decimation", "<Stage number=\"1\"><PolesZeros>" + units +
             "<PzTransferFunctionType>DIGITAL (Z-TRANSFORM)</PzTransferFunctionType><NormalizationFrequency>0"
             "</NormalizationFrequency><Pole><Real>0.5</Real><Imaginary>0</Imaginary></Pole></PolesZeros>" +
             decimation("50", "1") + kGain + "</Stage>", "I"},
        {"stages sorted by number", fir_stage(3, "NONE", taps({"1"}), decimation("10", "1")) + kPz, "PF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Channel ch = one(doc(c.body));
        // A stage whose filter element is missing or empty becomes P, unless a Decimation gives it
        // a rate, in which case it becomes F. An analog constant stays P in spite of its
        // Decimation, and digital poles make an I.
        EXPECT_EQ(kinds(ch), c.kinds);
    }
    Channel ch = one(doc(cases[4].body));
    EXPECT_EQ(ch.stages[0].normalization, 4);  // the constant is kept as A0
    // Coefficients states no normalization frequency. The value equals the 1 Hz of the stage's
    // StageGain.
    EXPECT_EQ(ch.stages[0].frequency, 1);
    EXPECT_TRUE(ch.stages[0].poles.empty());
    EXPECT_EQ(ch.stages[0].samplerate, 0);  // analog: no rate
    ch = one(doc(cases[1].body));
    // With no filter element, a single tap of 1.0 is supplied, so the stage passes the signal
    // unchanged while keeping the rate of its Decimation. One tap puts the midpoint at 0.
    EXPECT_EQ(ch.stages[0].num, std::vector<double>{1.0});
    EXPECT_EQ(ch.stages[0].samplerate, 10);
    EXPECT_EQ(ch.stages[0].midpoint, 0);
    EXPECT_EQ(ch.stages[0].input_units, "");
    ch = one(doc(cases[5].body));
    EXPECT_EQ(ch.stages[0].samplerate, 50);
    // One error per root part: the upper bound, else the lower.
    std::string errs = kPz;
    // The replaced lengths, 15 and 24, are those of the two search strings and must follow them if
    // they change. The real part gets both bounds, 0.5 and 0.25, and the upper one is kept. The
    // imaginary part has just a lower bound, 0.125, and that is used.
    errs.replace(errs.find("<Real>-1</Real>"), 15, "<Real plusError=\"0.5\" minusError=\"0.25\">-1</Real>");
    errs.replace(errs.find("<Imaginary>1</Imaginary>"), 24, "<Imaginary minusError=\"0.125\">1</Imaginary>");
    ch = one(doc(errs));
    ASSERT_EQ(ch.stages[0].pole_errors.size(), 1u);
    EXPECT_EQ(ch.stages[0].pole_errors[0].re, 0.5);
    EXPECT_EQ(ch.stages[0].pole_errors[0].im, 0.125);
    // A root without error attributes still has an entry, filled with 0, so the error list runs
    // parallel to the roots.
    EXPECT_EQ(ch.stages[0].zero_errors[0].re, 0);
    ch = one(doc(cases[6].body));
    // The document lists stage 3 before stage 1. The result is in numeric order, the numbers are
    // kept as given, and the gap at 2 is accepted.
    EXPECT_EQ(ch.stages[0].sequence, 1);
    EXPECT_EQ(ch.stages[1].sequence, 3);
    EXPECT_EQ(ch.stages[0].normalization, 3);
    EXPECT_EQ(ch.stages[0].zeros.size(), 1u);
    EXPECT_EQ(ch.stages[0].description, "sensor");
}

TEST(StationXml, ResponseListErrors) {
    // Amplitude 2 and phase -10 are fixed, since the tests vary the frequencies and the error
    // attributes. An empty attribute string leaves the error unstated.
    auto row = [](const char *f, const char *aerr, const char *perr) {
        return std::string("<ResponseListElement><Frequency>") + f + "</Frequency><Amplitude " + aerr +
               ">2</Amplitude><Phase " + perr + ">-10</Phase></ResponseListElement>";
    };
    auto list = [](const std::string &rows) {
        return "<Stage number=\"1\"><ResponseList>" + rows + "</ResponseList>" + kGain + "</Stage>";
    };
    // Wherever bounds are stated, upper and lower agree, so one error per value is enough: the
    // kind stays A and the list of lower bounds stays empty.
    Channel c = one(doc(list(row("1", "plusError=\"0.1\" minusError=\"0.1\"", "") +
                             row("2", "plusError=\"0.2\" minusError=\"0.2\"", "plusError=\"1\" minusError=\"1\""))));
    ASSERT_EQ(kinds(c), "A");
    EXPECT_EQ(c.stages[0].amp_errors, (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(c.stages[0].phase_errors, (std::vector<double>{0, 1}));
    EXPECT_TRUE(c.stages[0].amp_errors_low.empty());

    // An amplitude with bounds 0.3 and 0.1 cannot be held as one number, so the stage becomes B
    // with separate upper and lower lists. The phase of the second row states a lower bound alone,
    // 5, and that value appears in both lists.
    c = one(doc(list(row("3", "plusError=\"0.3\" minusError=\"0.1\"", "") + row("2", "", "minusError=\"5\""))));
    ASSERT_EQ(kinds(c), "B");  // decreasing is monotonic too
    EXPECT_EQ(c.stages[0].amp_errors, (std::vector<double>{0.3, 0}));
    EXPECT_EQ(c.stages[0].amp_errors_low, (std::vector<double>{0.1, 0}));
    EXPECT_EQ(c.stages[0].phase_errors, (std::vector<double>{0, 5}));
    EXPECT_EQ(c.stages[0].phase_errors_low, (std::vector<double>{0, 5}));

    for (const char *freqs : {"1 2 2", "1 1", "1 3 2"}) {
        std::string rows, fs = freqs;
        // The frequencies are single digits separated by one space, so every second character is a
        // value. A frequency of two digits would not work here. The three lists cover a repeat
        // after a rise, a repeat at the start, and a change of direction.
        for (std::size_t b = 0; b < fs.size(); b += 2) rows += row(fs.substr(b, 1).c_str(), "", "");
        std::string e = read_error(read, doc(list(rows)));
        EXPECT_NE(e.find("expected frequencies in strictly monotonic order"), std::string::npos) << freqs << ": " << e;
    }
}

// ---------------------------------------------------------------- errors

// Each malformed document fails with its place and what was expected.
TEST(StationXml, MalformedDocuments) {
    const std::string good = doc(kPz);
    // good with every occurrence of from replaced by to.
    auto replace = [&](const std::string &from, const std::string &to) {
        std::string s = good;
        // Guards against an empty test: if kPz or doc() changed so that from no longer occurs, the
        // case would otherwise run on the unmodified document.
        EXPECT_NE(s.find(from), std::string::npos) << from;
        // The search resumes after the inserted text. The "two gains" case replaces </Stage> by
        // something that itself contains </Stage>, so searching from p again would never end.
        // Replacing all occurrences also changes opening and closing tags together, which keeps
        // the "missing Response" document well formed.
        for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
        return s;
    };
    struct Case {
        const char *what;
        std::string text;
        // All pieces must occur somewhere in the message, in no particular order. A piece with
        // line and column pins the place; in "bad number", 8:351 is the opening of the pole's Real
        // tag. The decimation factor 4294967296 is 2 to the power 32, which would become 0 if cut
        // to 32 bits before the range check.
        std::vector<std::string> expect;  // pieces of the message
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2), {"t.xml:", ": malformed XML: "}},
        {"not XML at all", "<<<>>>", {"t.xml:1:", "malformed XML"}},
        {"wrong root", "<?xml version=\"1.0\"?>\n<quakeml xmlns=\"x\"><eventParameters/></quakeml>",
         {"t.xml:2:1: not an FDSN StationXML document: root element is quakeml"}},
        {"missing Response", replace("Response>", "Responses>"),
         {"t.xml:6:4: XX.STA.00.BHZ: Channel: expected element Response"}},
        {"empty Response", doc(""), {"XX.STA.00.BHZ: Response: expected at least one Stage"}},
        {"pole without Real", replace("<Pole><Real>-1</Real>", "<Pole>"),
         {"t.xml:8:", "XX.STA.00.BHZ stage 1: Pole: expected element Real"}},
        {"bad number", replace("<Real>-1</Real>", "<Real>-1x</Real>"),
         {"t.xml:8:351: XX.STA.00.BHZ stage 1: Real: expected a number, found \"-1x\""}},
        {"empty number", replace("<Value>2</Value>", "<Value> </Value>"), {"stage 1: Value: expected a number, found no text"}},
        {"bad error attribute", replace("<Real>-1</Real>", "<Real plusError=\"big\">-1</Real>"),
         {"Real: attribute plusError: expected a number, found \"big\""}},
        {"unknown transfer type", replace("LAPLACE (RADIANS/SECOND)", "LAPLACE (DEGREES)"),
         {"PzTransferFunctionType: expected LAPLACE (RADIANS/SECOND), LAPLACE (HERTZ) or DIGITAL (Z-TRANSFORM), "
          "found \"LAPLACE (DEGREES)\""}},
        {"missing normalization frequency", replace("<NormalizationFrequency>1</NormalizationFrequency>", ""),
         {"PolesZeros: expected element NormalizationFrequency"}},
        {"absurd decimation factor", doc(fir_stage(1, "NONE", taps({"1"}), decimation("10", "4294967296"))),
         {"stage 1: Factor: expected an integer from 1 to 2147483647, found \"4294967296\""}},
        {"zero decimation factor", doc(fir_stage(1, "NONE", taps({"1"}), decimation("10", "0"))),
         {"Factor: expected an integer from 1"}},
        {"negative sample rate", doc(fir_stage(1, "NONE", taps({"1"}), decimation("-1e-3", "1"))),
         {"InputSampleRate: expected a number of 0 or more, found \"-1e-3\""}},
        {"absurd stage number", replace("<Stage number=\"1\">", "<Stage number=\"99999999999\">"),
         {"Stage: attribute number: expected an integer from 0 to 2147483647, found \"99999999999\""}},
        {"stage without number", replace("<Stage number=\"1\">", "<Stage>"), {"Stage: expected attribute number"}},
        {"stage twice", doc(kPz + kPz), {"Stage: number 1 appears twice"}},
        {"two filters", replace("</PolesZeros>", "</PolesZeros><FIR><Symmetry>NONE</Symmetry></FIR>"),
         {"stage 1: expected one filter element, found PolesZeros and FIR"}},
        {"two gains", replace("</Stage>", kGain + "</Stage>"), {"stage 1: expected one StageGain element, found two"}},
        {"analog rational", doc("<Stage number=\"1\"><Coefficients><CfTransferFunctionType>ANALOG (HERTZ)"
                                "</CfTransferFunctionType><Numerator>1</Numerator><Denominator>2</Denominator>"
                                "</Coefficients>" + kGain + "</Stage>"),
         {"stage 1: Coefficients: ANALOG (HERTZ) with denominators or several numerators is not supported"}},
        {"bad symmetry", doc(fir_stage(1, "MIRROR", taps({"1"}), decimation("10", "1"))),
         {"Symmetry: expected NONE, ODD or EVEN, found \"MIRROR\""}},
        {"bad start date", doc(kPz, "startDate=\"2020-13-01\""),
         {"XX.STA.00.BHZ: Channel: attribute startDate: expected a date", "found \"2020-13-01\""}},
        {"empty polynomial", doc("<Stage number=\"1\"><Polynomial><ApproximationType>MACLAURIN</ApproximationType>"
                                 "</Polynomial></Stage>"),
         {"Polynomial: expected at least one Coefficient"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string e = read_error(read, c.text);
        for (const auto &piece : c.expect) EXPECT_NE(e.find(piece), std::string::npos) << "want: " << piece << "\ngot:  " << e;
    }
}

// A fault inside an epoch nobody selected does not fail the load.
TEST(StationXml, FaultsInUnselectedEpochs) {
    std::string broken_stage = kPz;
    broken_stage.replace(broken_stage.find("<Real>-1</Real>"), 15, "<Real>oops</Real>");
    std::string text = doc(kPz);
    // Three faulty channels join the good one: BHN has a Real that is no number, BHE a start date
    // that is none, and LHZ has no Response. They sit in the same station, so the location and
    // channel codes alone keep them out of the selection.
    std::string extra = "<Channel code=\"BHN\" locationCode=\"00\"><Response>" + broken_stage +
                        "</Response></Channel><Channel code=\"BHE\" locationCode=\"00\" startDate=\"yesterday\">"
                        "</Channel><Channel code=\"LHZ\" locationCode=\"00\"></Channel>";
    text.insert(text.find("  </Station>"), extra);
    ReadResult rr = read(text, code("XX", "STA", "00", "BHZ"));
    // Stages are converted for the matching epoch alone, so the bad number in BHN goes unnoticed
    // here.
    EXPECT_EQ(rr.matched.size(), 1u);
    EXPECT_EQ(rr.candidates.size(), 3u);  // the epoch with a bad date cannot be listed
    // Each fault comes back as soon as its own channel is asked for. That includes BHE: although
    // it is missing from the candidates, the answer is the faulty date and not that no such
    // channel exists.
    EXPECT_NE(read_error(read, text, code("XX", "STA", "00", "BHN")).find("stage 1: Real: expected a number, found \"oops\""),
              std::string::npos);
    EXPECT_NE(read_error(read, text, code("XX", "STA", "00", "BHE")).find("attribute startDate"), std::string::npos);
    EXPECT_NE(read_error(read, text, code("XX", "STA", "00", "LHZ")).find("Channel: expected element Response"),
              std::string::npos);
}

// Channels the file gives no response (an empty Response, none at all) are
// candidates marked as such.  Among other matches they match without being
// converted, so that the load lists them; alone they fail as before.
TEST(StationXml, ChannelsWithoutAResponse) {
    std::string text = doc(kPz);
    const std::string sens = "<InstrumentSensitivity><Value>1</Value><Frequency>1</Frequency><InputUnits><Name>V"
                             "</Name></InputUnits><OutputUnits><Name>COUNTS</Name></OutputUnits>"
                             "</InstrumentSensitivity>";
    // Covers three forms of having no response: a self-closing Response, a Response holding just
    // white space and a comment, and a channel with no Response element. The two LOG epochs differ
    // in start date so that one of them can be selected alone.
    std::string extra = "<Channel code=\"LOG\" locationCode=\"\" startDate=\"2020-01-01T00:00:00\"><Response/>"
                        "</Channel><Channel code=\"LOG\" locationCode=\"\" startDate=\"2021-01-01T00:00:00\"><Response>\n"
                        "<!-- nothing --></Response></Channel>"
                        "<Channel code=\"ACE\" locationCode=\"\"><SampleRate>0</SampleRate></Channel>";
    text.insert(text.find("  </Station>"), extra);
    // No selector is given, so everything matches and the matched channels line up with the
    // candidates index by index, as the loop below assumes.
    ReadResult rr = read(text);
    ASSERT_EQ(rr.candidates.size(), 4u);
    EXPECT_FALSE(rr.candidates[0].no_response);
    EXPECT_TRUE(rr.candidates[1].no_response);
    EXPECT_TRUE(rr.candidates[2].no_response);
    EXPECT_TRUE(rr.candidates[3].no_response);
    ASSERT_EQ(rr.matched.size(), 4u);
    EXPECT_EQ(kinds(rr.matched[0]), "P");
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(rr.matched[i].cha, rr.candidates[i].cha);
        EXPECT_EQ(rr.matched[i].start, rr.candidates[i].start);
        EXPECT_TRUE(rr.matched[i].stages.empty());
    }
    // Both LOG epochs, unconverted; one of them alone fails saying why.
    rr = read(text, code("XX", "STA", "", "LOG"));
    EXPECT_EQ(rr.matched.size(), 2u);
    Selector second = code("XX", "STA", "", "LOG");
    // parse_time's result becomes the flag, so the epoch takes part in the selection only if the
    // date was understood. A plain date is enough to name the epoch starting at midnight.
    second.has_epoch = resp::parse_time("2021-01-01", second.epoch_start);
    EXPECT_EQ(read_error(read, text, second), "t.xml:11:158: XX.STA..LOG: Response: expected at least one Stage (an empty "
                                        "Response describes no response)");
    EXPECT_NE(read_error(read, text, code("XX", "STA", "", "ACE")).find("XX.STA..ACE: Channel: expected element Response"),
              std::string::npos);
    EXPECT_EQ(kinds(one(doc(kPz))), "P");

    // A Response with a sensitivity but no stage is no empty one: it is
    // converted, and fails, whatever else matches.
    std::string with_sens = doc(kPz);
    with_sens.insert(with_sens.find("  </Station>"),
                     "<Channel code=\"SEN\" locationCode=\"\"><Response>" + sens + "</Response></Channel>");
    // The flag is already false when the channel is merely listed, not selected. That is what
    // takes it out of the lenient treatment above.
    EXPECT_FALSE(read(with_sens, code("XX", "STA", "00", "BHZ")).candidates[1].no_response);
    // With no selector SEN matches beside the good BHZ, and its failure fails the whole read.
    EXPECT_NE(read_error(read, with_sens).find("XX.STA..SEN: Response: expected at least one Stage"), std::string::npos);
}

// ---------------------------------------------------------------- XML details

TEST(StationXml, NamespacesEntitiesAndLayout) {
    // Any prefix bound to the StationXML namespace; elements and attributes
    // of other namespaces are skipped, even when their local names collide.
    std::string prefixed =
        "<?xml version=\"1.0\"?><s:FDSNStationXML xmlns:s=\"http://www.fdsn.org/xml/station/1\" "
        "xmlns:x=\"urn:other\"><s:Network code=\"XX\" x:code=\"no\"><x:Station code=\"NO\"><s:Channel code=\"BAD\" "
        "locationCode=\"\"/></x:Station><s:Station code=\"STA\"><s:Channel code=\"BHZ\" locationCode=\"--\">"
        "<s:Response><x:Stage number=\"7\"/><s:Stage number=\"1\"><s:StageGain><s:Value>5</s:Value>"
        "<s:Frequency>1</s:Frequency></s:StageGain><x:Extra/></s:Stage></s:Response></s:Channel></s:Station>"
        "</s:Network></s:FDSNStationXML>";
    ReadResult rr = read(prefixed);
    // One candidate, because skipping x:Station skips everything inside it, including the channel
    // BAD that does carry the StationXML prefix. Likewise x:code does not replace the network
    // code, and x:Stage adds no stage.
    ASSERT_EQ(rr.candidates.size(), 1u);
    ASSERT_EQ(rr.matched.size(), 1u);
    // The location code "--" stands for the empty location, which leaves nothing between the two
    // dots.
    EXPECT_EQ(resp::channel_code(rr.matched[0]), "XX.STA..BHZ");
    EXPECT_EQ(kinds(rr.matched[0]), "P");
    EXPECT_EQ(rr.matched[0].stages[0].gain, 5);
    // Without a Sensor the instrument name falls back to the channel code.
    EXPECT_EQ(rr.matched[0].insname, "BHZ");

    // Predefined entities and character references are decoded, CDATA is
    // text, comments are skipped, CR LF line ends and a BOM are fine.
    std::string text = doc(
        "<Stage number=\"1\"><PolesZeros name=\"A&amp;B &#x263A;&lt;\"><InputUnits><Name>M/S</Name></InputUnits>"
        "<OutputUnits><Name>V</Name></OutputUnits><PzTransferFunctionType>LAPLACE (HERTZ)</PzTransferFunctionType>"
        "<NormalizationFrequency><![CDATA[ 2.5 ]]></NormalizationFrequency><!-- a comment --></PolesZeros>" +
        kGain + "</Stage>");
    // Starts with the UTF-8 byte order mark, then repeats the document with each line feed turned
    // into carriage return and line feed. Both versions must give the same channel and the same
    // line count.
    std::string crlf = "\xEF\xBB\xBF";
    for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    for (const std::string &t : {text, crlf}) {
        Channel c = one(t);
        ASSERT_EQ(kinds(c), "P");
        // The character reference for U+263A arrives as its three UTF-8 bytes, E2 98 BA.
        EXPECT_EQ(c.stages[0].description, "A&B \xE2\x98\xBA<");
        // The number stands in CDATA with a space on either side, so surrounding white space is
        // ignored.
        EXPECT_EQ(c.stages[0].frequency, 2.5);
        EXPECT_TRUE(c.stages[0].transfer_hz);
        EXPECT_EQ(c.lines, 12);
    }
    // Bytes next to '\n' in value do not count as line ends; every '\n' does,
    // wherever it falls in the text.
    for (int shift = 0; shift < 9; ++shift) {
        std::string t = text;
        t.insert(t.find("<Source>"), std::string(shift, ' ') + "<!-- \x8A\x0B\x09\xFF\x0A\x0A\x8A -->");
        EXPECT_EQ(one(t).lines, 14) << shift;
    }
    // Line numbers count from the start of the text, CR LF or not.
    std::string bad = crlf;
    bad.replace(bad.find("<Value>2</Value>"), 16, "<Value>two</Value>");
    // Column 313 is the opening of the Value tag counted in the raw text, with the entity
    // references and CDATA markers before it at their written length, not at their decoded one.
    EXPECT_NE(read_error(read, bad).find("t.xml:8:313: XX.STA.00.BHZ stage 1: Value: expected a number"), std::string::npos)
        << read_error(read, bad);

    // A long filter name is read in full (the records keep 12 bytes); a
    // stage without StageGain has gain 1, flagged as not given.
    std::string named = doc("<Stage number=\"1\"><FIR name=\"abcdefghijk\xC3\xA9xyz\"><Symmetry>NONE</Symmetry>" +
                            taps({"1"}) + "</FIR>" + decimation("1", "1") + "</Stage>");
    // The two bytes of the accented letter are positions 12 and 13, so a cut at 12 bytes would
    // split the character. The name is therefore compared in full here.
    EXPECT_EQ(one(named).stages[0].description, "abcdefghijk\xC3\xA9xyz");
    EXPECT_FALSE(one(named).stages[0].has_gain);
    EXPECT_EQ(one(named).stages[0].gain, 1);
}

// No DTD is read and no entity is expanded: a document with a DOCTYPE is
// refused before anything in it is used.
TEST(StationXml, DoctypeRefused) {
    const std::string body = doc(kPz).substr(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n").size());
    std::string laughs = "<!DOCTYPE FDSNStationXML [\n <!ENTITY l0 \"ha\">\n";
    // Each entity is ten references to the one before, so l1 is 10 copies of "ha", l2 is 100, and
    // l39 would be 10 to the power 39. The test can finish only if nothing is expanded.
    for (int i = 1; i < 40; ++i)
        laughs += " <!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string s;
            for (int k = 0; k < 10; ++k) s += "&l" + std::to_string(i - 1) + ";";
            return s;
        }() + "\">\n";
    laughs += "]>\n";
    std::string laughs_body = body;
    laughs_body.replace(laughs_body.find("<Source>test</Source>"), 21, "<Source>&l39;</Source>");
    std::string xxe_body = body;
    xxe_body.replace(xxe_body.find("<Value>2</Value>"), 16, "<Value>&xxe;</Value>");
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"external entity", "<?xml version=\"1.0\"?>\n<!DOCTYPE FDSNStationXML [\n <!ENTITY xxe SYSTEM "
                            "\"file:///etc/passwd\">\n]>\n" + xxe_body},
        {"external DTD", "<?xml version=\"1.0\"?>\n<!DOCTYPE FDSNStationXML SYSTEM \"file:///etc/passwd\">\n" + body},
        {"billion laughs", "<?xml version=\"1.0\"?>\n" + laughs + laughs_body},
        {"doctype then garbage", "<?xml version=\"1.0\"?>\n<!DOCTYPE x [ <!ENTITY a \"b\"> ]>\n<FDSN"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string e = read_error(read, c.text);
        EXPECT_NE(e.find("t.xml:2:1: document type declarations (DOCTYPE) are not accepted"), std::string::npos) << e;
        EXPECT_EQ(e.find("root:"), std::string::npos) << e;  // nothing of /etc/passwd
    }
    // Without a DOCTYPE an entity reference is undefined, as the streaming
    // index's parser says.
    std::string e = read_error(read, "<?xml version=\"1.0\"?>\n" + xxe_body);
    EXPECT_NE(e.find("malformed XML: undefined entity"), std::string::npos) << e;
}

} // namespace

namespace {

// What a listing shows of a channel beyond its response: place,
// orientation, equipment and the units' descriptions, as the reader takes
// them from the Channel, and as the catalog and describe give them.
TEST(StationXml, ChannelPlaceEquipmentAndUnitDescriptions) {
    const std::string units =
        "<InstrumentSensitivity><Value>6</Value><Frequency>1</Frequency><InputUnits><Name>M/S</Name>"
        "<Description>Velocity in m/s</Description></InputUnits><OutputUnits><Name>COUNTS</Name>"
        "<Description>Digital counts</Description></OutputUnits></InstrumentSensitivity>";
    const std::string place = "<Latitude>34.9</Latitude><Longitude>-106.4</Longitude><Elevation>1671</Elevation>"
                              "<Depth>145</Depth><Azimuth>90</Azimuth><Dip>-90</Dip>";
    // want is the rendered form of all the fields joined by bars, so one string comparison covers
    // them. A figure the document does not state shows as nan, a text as nothing between its bars.
    struct Case {
        const char *what;
        std::string before, sensitivity;  // Channel elements before Response; InstrumentSensitivity
        std::string want;  // lat lon elev depth az dip | sensor | datalogger | in description | out description
    } cases[] = {
        {"every field", place + "<Sensor><Description>STS-2 broadband</Description><Type>VBB</Type></Sensor>"
                                "<DataLogger><Description>Q330HR</Description></DataLogger>",
         units, "34.9 -106.4 1671 145 90 -90 | STS-2 broadband | Q330HR | Velocity in m/s | Digital counts"},
        {"no Description: Type, Manufacturer and Model, those given",
         "<Sensor><Model>STS-2</Model><Type>Seismometer</Type><Manufacturer>Streckeisen</Manufacturer></Sensor>"
         "<DataLogger><Model>Q330</Model><Description> </Description></DataLogger>",
         units, "nan nan nan nan nan nan | Seismometer, Streckeisen, STS-2 | Q330 | Velocity in m/s | Digital counts"},
        {"nothing stated", "", "", "nan nan nan nan nan nan |  |  |  | "},
        {"a number that does not parse is unstated",
         "<Latitude>north</Latitude><Longitude>12.5</Longitude><Azimuth/><Dip>0</Dip>", "",
         "nan 12.5 nan nan nan 0 |  |  |  | "},
        // Without a sensitivity the channel's units are its stages', with their descriptions.
        {"the units of the stages", "", "", "nan nan nan nan nan nan |  |  |  | "},
    };
    const TempDir tmp("response-stationxml");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The last case is recognised by its name, here and where want is chosen below, so the
        // three spellings must agree. Its stage gets a Description on the output unit alone, which
        // is why the input description stays empty and the output one reads Volts. The replacement
        // works on a copy and leaves kPz as it was.
        const std::string pz = std::string(c.what) == "the units of the stages"
            ? std::string(kPz).replace(kPz.find("<Name>V</Name>"), 14,
                                       "<Name>V</Name><Description>Volts</Description>")
            : kPz;
        std::string text = doc(c.sensitivity + pz);
        // The channel's own elements go in just before its Response, while the sensitivity went
        // inside the Response, ahead of the stage.
        text.insert(text.find("    <Response>"), c.before);
        // The reader's channel.
        Channel ch = one(text);
        // one() returns the channel as the reader left it. The comparison is made on the finished
        // channel, so this call has to come before the fields are rendered.
        resp::finish_channel(ch);
        // Unstated figures are NaN, which compares unequal even to itself. Rendered as text they
        // can be compared with the table, and %g also drops trailing zeros, so 1671 stays 1671.
        auto fig = [](double v) {
            char b[40];
            std::snprintf(b, sizeof b, "%g", v);
            return std::string(b);
        };
        // This local name hides the file-wide reader for the rest of the loop body. one() is not
        // affected, since it refers to the reader from its own scope.
        const std::string read = fig(ch.latitude) + " " + fig(ch.longitude) + " " + fig(ch.elevation) + " " +
                                 fig(ch.depth) + " " + fig(ch.azimuth) + " " + fig(ch.dip) + " | " + ch.sensor +
                                 " | " + ch.datalogger + " | " + ch.input_units_description + " | " +
                                 ch.output_units_description;
        const std::string want = std::string(c.what) == "the units of the stages"
                                     ? "nan nan nan nan nan nan |  |  |  | Volts"
                                     : c.want;
        EXPECT_EQ(read, want) << text;
        // The catalog and describe of the file.
        const std::string path = tmp.write("place.xml", text);
        // Every pass writes the same file name, so indexes kept from an earlier pass are dropped
        // before the new content is read.
        resp::forget_indexes();
        ResponseCatalog *cat = nullptr;
        ASSERT_EQ(response_catalog(path.c_str(), &cat), RESPONSE_OK) << take_log();
        // Fatal, because info[0] is read below.
        ASSERT_EQ(cat->nepochs, 1);
        ResponseDescription *d = nullptr;
        ASSERT_EQ(response_describe(path.c_str(), &d), RESPONSE_OK) << take_log();
        // The catalog and the description carry the same record type, so one loop holds both to
        // the string the reader's channel was compared with.
        for (const ResponseEpochInfo *i : {&cat->info[0], &d->info}) {
            const std::string shown = fig(i->latitude) + " " + fig(i->longitude) + " " + fig(i->elevation) + " " +
                                      fig(i->depth) + " " + fig(i->azimuth) + " " + fig(i->dip) + " | " + i->sensor +
                                      " | " + i->datalogger + " | " + i->input_units_description + " | " +
                                      i->output_units_description;
            EXPECT_EQ(shown, want) << (i == &d->info ? "describe" : "catalog");
        }
        EXPECT_STREQ(d->stage_info[0].description, "sensor");
        // The flag tells a stated A0 from an absent one. The values 3 and 1 are the normalization
        // factor and frequency written in kPz.
        EXPECT_EQ(d->stage_info[0].has_a0, 1);
        EXPECT_EQ(d->stage_info[0].a0, 3);
        EXPECT_EQ(d->stage_info[0].a0_frequency, 1);
        // Both results belong to the caller and have their own release functions. They are freed
        // at the end of each pass, after the last use of the pointers into them.
        response_description_free(d);
        response_catalog_free(cat);
    }
}

} // namespace
