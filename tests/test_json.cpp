// The native JSON reader through get_response: every stage kind read back
// field by field, the defaults, and the exact messages of bad documents
// (file:line:column: path: what).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "elog.h"
#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "response.h"
#include "helpers.hpp"

namespace fs = std::filesystem;

namespace {

// The whole error log, then cleared.
std::string first_line(const std::string &s) { return s.substr(0, s.find('\n')); }

// A directory of its own for each test, removed with everything in it.
class JsonFiles : public ::testing::Test {
protected:
    // Set by SetUp and removed by TearDown; write() puts files directly in it, so no test may use
    // these paths once it has ended.
    fs::path dir;

    // gtest builds a new fixture object for each test, so the counter has to be static to go on
    // counting across tests. The process id keeps apart test programs running at the same time,
    // and the counter keeps apart the tests within one process.
    void SetUp() override {
        static std::atomic<int> n{0};
        dir = fs::temp_directory_path() /
              ("response-json-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::create_directories(dir);
        // load() and refuse() judge the whole log, so lines left over from an earlier test would
        // make the first check here fail.
        elog_clear();
    }
    void TearDown() override {
        // With an error_code, remove_all reports failure through ec instead of throwing. The
        // result is ignored, so a directory that cannot be removed does not fail a test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Binary mode keeps the bytes as given, which the expected columns, the BOM and the ill-formed
    // UTF-8 case depend on. The stream is a temporary, closed at the end of its statement, so the
    // text is on disk before the caller opens the path. Writing the same name again replaces the
    // earlier file.
    std::string write(const std::string &name, const std::string &text) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

    // Loads text that must load; null (and a test failure) otherwise.
    Response *load(const std::string &text, const std::string &suffix = "") {
        // The suffix is joined to the path handed to get_response and not to the file name, so
        // "#..." reaches the loader as a channel selector while the file itself stays ok.json.
        std::string path = write("ok.json", text);
        Response *r = nullptr;
        int rc = get_response((path + suffix).c_str(), &r);
        // gtest evaluates the streamed take_log() only when the comparison fails. After a success
        // the log is still untouched, so the next line also catches a document that loads but logs
        // something.
        EXPECT_EQ(rc, RESPONSE_OK) << take_log();
        EXPECT_EQ(take_log(), "");
        // A function that returns a value cannot use the ASSERT macros, so failure is passed on as
        // null. Callers check for null with ASSERT_NE before they read any field.
        return rc == RESPONSE_OK ? r : nullptr;
    }

    // Loads text that must fail; the reader's log line without "PATH:".
    std::string refuse(const std::string &text) {
        // Every refused document goes to the same bad.json, replacing the one before. That is why
        // the loops over cases print the document or its prefix in their failure messages.
        std::string path = write("bad.json", text);
        Response *r = nullptr;
        int rc = get_response(path.c_str(), &r);
        EXPECT_EQ(rc, RESPONSE_ERR);
        // Taken once into a string, because both the line count and the returned text come from
        // it. The two expected lines are separated by one newline and the last has none after it,
        // hence a count of 1.
        std::string log = take_log();
        // The reader's one line, then the loader's line naming the file.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        std::string line = first_line(log);
        // The marker text is returned instead of failing here, so the caller's comparison fails
        // and shows the whole log. Otherwise the path and its colon are cut off:
        // "/tmp/d/bad.json:2:3: stages[0]: ..." becomes "2:3: stages[0]: ...". The path differs
        // from run to run, so the expected strings could not contain it.
        if (line.compare(0, path.size() + 1, path + ":") != 0) return "(does not name the file) " + log;
        return line.substr(path.size() + 1);
    }
};

// Precondition: parameters is not null. The tests read it for groups of every stage kind, so the
// loader has to set it even for a stage that gives none of its values.
const Arr &arr(const Response_group &g) { return *g.parameters; }

// A count of zero or less gives an empty vector and p is then not read, so an absent array
// compares equal to V{}.
std::vector<double> vec(const double *p, int n) { return std::vector<double>(p, p + (n > 0 ? n : 0)); }
// Flattens each complex number to its real part followed by its imaginary part, so n entries
// become 2n doubles. Two poles are therefore compared with four numbers, and one pole's default
// errors with {0, 0}.
std::vector<double> vec(const Complex_t *p, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(p[i].real);
        v.push_back(p[i].imag);
    }
    return v;
}
using V = std::vector<double>;

// ------------------------------------------------------------ good documents

TEST_F(JsonFiles, EveryStageKindReadsBackAsWritten) {
    // RESPONSE_TEST_DATA has to be a string literal, since it is joined to the rest of the path at
    // compile time. This is the one test that reads a stored document; its expected values must
    // change together with that file.
    const std::string path = RESPONSE_TEST_DATA "/json/every_stage.json";
    Response *r = nullptr;
    // ASSERT stops the test here, since r would still be null after a failed load and the lines
    // below read through it.
    ASSERT_EQ(get_response(path.c_str(), &r), RESPONSE_OK) << take_log();
    EXPECT_EQ(take_log(), "");
    EXPECT_STREQ(r->filename, path.c_str());
    EXPECT_STREQ(r->dfile, path.c_str());
    EXPECT_STREQ(r->insname, "STS-2 + Q330");
    EXPECT_EQ(r->lineno, 18);
    EXPECT_EQ(r->file, nullptr);
    ASSERT_EQ(r->ngroups, 6);
    EXPECT_EQ(r->nmax, 6);
    // The stage kinds in document order. The same list is checked against the group's id and the
    // kind in its parameters, and the casts of pvt further down rely on it: group 0 is read as
    // Paz, group 1 as Fir and so on. Reordering the document's stages means changing both.
    const int ids[] = {RESPONSE_PAZ, RESPONSE_FIR, RESPONSE_IIR, RESPONSE_FAP, RESPONSE_FAP2, RESPONSE_POLYNOMIAL};
    for (int i = 0; i < 6; ++i) {
        const Response_group &g = r->groups[i];
        EXPECT_EQ(g.id, ids[i]) << i;
        // srcid counts from 0 in document order, while the sequence number on the next line counts
        // from 1.
        EXPECT_EQ(g.srcid, i);
        EXPECT_EQ(g.sequence, i + 1) << i;
        EXPECT_EQ(g.apply, 1) << i;
        EXPECT_EQ(arr(g).kind, ids[i]) << i;
    }

    const Response_group &g0 = r->groups[0];
    EXPECT_STREQ(g0.description, "STS-2");
    EXPECT_STREQ(g0.author, "data sheet");
    EXPECT_EQ(arr(g0).gain, 1500.0);
    EXPECT_EQ(arr(g0).gain_frequency, 1.0);
    EXPECT_STREQ(arr(g0).input_units, "m/s");
    EXPECT_STREQ(arr(g0).output_units, "V");
    EXPECT_EQ(arr(g0).transfer_hz, 0);
    // pvt says nothing about what it points to, and static_cast does not check. The type must be
    // the one that belongs to the group's id.
    const Paz &paz = *static_cast<const Paz *>(g0.pvt);
    EXPECT_EQ(paz.normalization, 3948.58);
    EXPECT_EQ(paz.frequency, 1.0);
    // Exact comparison of doubles works because the reader must turn the decimal text into the
    // same nearest double as the compiler does for the literal here. The parentheses around V{...}
    // are needed: without them the preprocessor would split the macro's arguments at the commas
    // inside the braces.
    EXPECT_EQ(vec(paz.poles, paz.npoles), (V{-0.037004, 0.037016, -0.037004, -0.037016}));
    EXPECT_EQ(vec(paz.pole_errors, paz.npoles), (V{0, 0, 0, 0}));
    EXPECT_EQ(vec(paz.zeros, paz.nzeros), (V{0, 0, 0, 0}));
    EXPECT_EQ(vec(paz.zero_errors, paz.nzeros), (V{0, 0, 0, 0}));

    const Fir &fir = *static_cast<const Fir *>(r->groups[1].pvt);
    EXPECT_EQ(fir.srate, 200.0);
    // The input rate of a FIR stage is held twice, in the Fir record and in the group's
    // parameters, and both must agree.
    EXPECT_EQ(arr(r->groups[1]).samplerate, 200.0);
    EXPECT_EQ(fir.dec_factor, 2);
    EXPECT_EQ(fir.seed_dec_offset, 0);
    // Half a sample is right for an even number of taps: four equal taps numbered 0 to 3 have
    // their centre at (4 - 1) / 2 = 1.5.
    EXPECT_EQ(fir.midpoint, 1.5);
    EXPECT_EQ(vec(fir.num_coefs, fir.nnum), (V{0.25, 0.25, 0.25, 0.25}));
    EXPECT_EQ(vec(fir.num_coef_errors, fir.nnum), (V{0, 0, 0, 0}));
    EXPECT_EQ(fir.nden, 0);

    const Iir &iir = *static_cast<const Iir *>(r->groups[2].pvt);
    // The IIR rate is read from the group's parameters. It fits the stage before it: 200 Hz
    // decimated by 2 leaves 100 Hz.
    EXPECT_EQ(arr(r->groups[2]).samplerate, 100.0);
    EXPECT_EQ(iir.normalization, 1.0);
    EXPECT_EQ(iir.frequency, 1.0);
    EXPECT_EQ(vec(iir.poles, iir.npoles), (V{0.5, 0}));
    EXPECT_EQ(vec(iir.pole_errors, iir.npoles), (V{0, 0}));
    EXPECT_EQ(vec(iir.zeros, iir.nzeros), (V{-1, 0}));

    const Fap &fap = *static_cast<const Fap *>(r->groups[3].pvt);
    EXPECT_EQ(vec(fap.freqs, fap.ntriplets), (V{0.1, 1, 10}));
    EXPECT_EQ(vec(fap.amps, fap.ntriplets), (V{1, 1, 0.5}));
    EXPECT_EQ(vec(fap.amp_errors, fap.ntriplets), (V{0, 0, 0}));
    EXPECT_EQ(vec(fap.phases, fap.ntriplets), (V{0, -10, -45}));
    EXPECT_EQ(vec(fap.phase_errors, fap.ntriplets), (V{0, 0, 0}));

    const Fap2 &fap2 = *static_cast<const Fap2 *>(r->groups[4].pvt);
    EXPECT_EQ(vec(fap2.freqs, fap2.ntriplets), (V{0.1, 1}));
    EXPECT_EQ(vec(fap2.amps, fap2.ntriplets), (V{1, 2}));
    // The high and low errors have different values in every row, so a reader that swapped the two
    // columns would be caught.
    EXPECT_EQ(vec(fap2.amp_errors_high, fap2.ntriplets), (V{0.1, 0.2}));
    EXPECT_EQ(vec(fap2.amp_errors_low, fap2.ntriplets), (V{0.05, 0.1}));
    EXPECT_EQ(vec(fap2.phases, fap2.ntriplets), (V{0, 90}));
    EXPECT_EQ(vec(fap2.phase_errors_high, fap2.ntriplets), (V{1, 2}));
    EXPECT_EQ(vec(fap2.phase_errors_low, fap2.ntriplets), (V{0.5, 1}));

    // Polynomial coefficients are held in the group's parameters and not behind pvt, which is null
    // for this kind, as the defaults test checks.
    const Arr &poly = arr(r->groups[5]);
    EXPECT_EQ(vec(poly.coefficients, poly.ncoefficients), (V{0.0, 2.5}));
}

// The first nine stages give little more than their type and the keys needed to load, so what is
// read back is the default. The tenth sets sequence, apply, transfer and gain away from their
// defaults, to show that given values win over them.
TEST_F(JsonFiles, DefaultsOfEveryStageKind) {
    Response *r = load(R"({"format": "response/1", "stages": [
        {"type": "PAZ", "poles": [[-1, 0]]},
        {"type": "FIR", "samplerate": 40, "numerator": [1, 2, 3, 2, 1]},
        {"type": "FIR", "samplerate": 40, "numerator": [1, 2, 3, 2.5, 1]},
        {"type": "FIR", "samplerate": 40, "numerator": [1, 1], "denominator": [1, 0.5]},
        {"type": "FIR", "samplerate": 40},
        {"type": "IIR", "samplerate": 10},
        {"type": "FAP", "frequencies": [10, 1], "amplitudes": [1, 2], "phases": [0, 5]},
        {"type": "FAP2", "frequencies": [1], "amplitudes": [1], "phases": [0]},
        {"type": "POLYNOMIAL", "coefficients": [1]},
        {"type": "PAZ", "sequence": 0, "apply": 0, "transfer": "Hz", "gain": 0.5}]})");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->insname, "");
    ASSERT_EQ(r->ngroups, 10);
    // Stops before group 9, whose sequence, apply, transfer and gain are given in the document and
    // checked at the end of the test.
    for (int i = 0; i < 9; ++i) {
        const Response_group &g = r->groups[i];
        // Adds the group index to the message of any check that fails in this pass, so the checks
        // below need not print it themselves.
        SCOPED_TRACE(i);
        EXPECT_EQ(g.sequence, i + 1);
        EXPECT_EQ(g.apply, 1);
        EXPECT_STREQ(g.description, "");
        EXPECT_STREQ(g.author, "");
        EXPECT_EQ(arr(g).gain, 1.0);
        EXPECT_EQ(arr(g).gain_frequency, 0.0);
        EXPECT_STREQ(arr(g).input_units, "");
        EXPECT_STREQ(arr(g).output_units, "");
        EXPECT_EQ(arr(g).transfer_hz, 0);
        EXPECT_EQ(arr(g).delay, 0.0);
        EXPECT_EQ(arr(g).correction, 0.0);
    }
    const Paz &paz = *static_cast<const Paz *>(r->groups[0].pvt);
    EXPECT_EQ(paz.normalization, 1.0);
    EXPECT_EQ(paz.frequency, 0.0);
    // The errors are absent from the document, yet the array exists and is as long as the poles:
    // one pole, so two zeros. Code that walks poles and errors together can count on equal
    // lengths.
    EXPECT_EQ(vec(paz.pole_errors, paz.npoles), (V{0, 0}));
    EXPECT_EQ(paz.nzeros, 0);

    // Midpoint: the centre of a symmetric numerator, else the correction
    // (0 here) in input samples.
    struct {
        int group;
        double midpoint;
    } const fir_cases[] = {{1, 2.0}, {2, 0.0}, {3, 0.0}, {4, 0.0}};
    // Group 1 has the numerator 1, 2, 3, 2, 1, equal from both ends, so its centre is (5 - 1) / 2
    // = 2. Group 2 has 2.5 opposite 2 and is not symmetric, so it gets 0. Group 3 is symmetric but
    // has a denominator, and also gets 0 instead of 0.5. Group 4 has no coefficients and becomes a
    // single tap, with its centre at 0.
    for (const auto &c : fir_cases) {
        const Fir &fir = *static_cast<const Fir *>(r->groups[c.group].pvt);
        EXPECT_EQ(fir.midpoint, c.midpoint) << "group " << c.group;
        // Factor 1 with offset 0 is no decimation. The pair also meets the rule checked among the
        // bad documents, that the offset lies below the factor.
        EXPECT_EQ(fir.dec_factor, 1) << "group " << c.group;
        EXPECT_EQ(fir.seed_dec_offset, 0) << "group " << c.group;
        EXPECT_EQ(fir.srate, 40.0);
    }
    const Fir &fir1 = *static_cast<const Fir *>(r->groups[1].pvt);
    EXPECT_EQ(vec(fir1.num_coef_errors, fir1.nnum), (V{0, 0, 0, 0, 0}));
    const Fir &fir3 = *static_cast<const Fir *>(r->groups[3].pvt);
    EXPECT_EQ(vec(fir3.den_coef_errors, fir3.nden), (V{0, 0}));
    // No coefficients: a gain stage, the one tap 1.
    const Fir &fir4 = *static_cast<const Fir *>(r->groups[4].pvt);
    EXPECT_EQ(vec(fir4.num_coefs, fir4.nnum), (V{1}));
    EXPECT_EQ(fir4.nden, 0);

    const Iir &iir = *static_cast<const Iir *>(r->groups[5].pvt);
    EXPECT_EQ(iir.normalization, 1.0);
    EXPECT_EQ(iir.npoles, 0);
    EXPECT_EQ(iir.nzeros, 0);

    const Fap &fap = *static_cast<const Fap *>(r->groups[6].pvt);
    EXPECT_EQ(vec(fap.freqs, fap.ntriplets), (V{10, 1}));  // decreasing is kept as written
    EXPECT_EQ(vec(fap.amp_errors, fap.ntriplets), (V{0, 0}));
    EXPECT_EQ(vec(fap.phase_errors, fap.ntriplets), (V{0, 0}));
    const Fap2 &fap2 = *static_cast<const Fap2 *>(r->groups[7].pvt);
    EXPECT_EQ(vec(fap2.amp_errors_low, fap2.ntriplets), (V{0}));
    EXPECT_EQ(vec(fap2.phase_errors_high, fap2.ntriplets), (V{0}));
    // A polynomial stage has no record of its own; its coefficients are in the group's parameters,
    // so code must look at the id before following pvt.
    EXPECT_EQ(r->groups[8].pvt, nullptr);

    const Response_group &last = r->groups[9];
    // A zero that is written counts as given. A reader that took 0 for "absent" would put the
    // default 10 here, the stage's place in the document, and 1 in apply below.
    EXPECT_EQ(last.sequence, 0);
    EXPECT_EQ(last.apply, 0);
    EXPECT_EQ(arr(last).transfer_hz, 1);
    EXPECT_EQ(arr(last).gain, 0.5);
}

TEST_F(JsonFiles, EdgeValuesThatLoad) {
    // Text fields of exactly their size (12 and 44 bytes, multi-byte
    // characters counted in bytes), integral numbers written as floats,
    // numbers at the ends of the double range, a BOM, no trailing newline.
    const std::string desc12 = "\xC3\xA9" "0123456789";    // 12 bytes, 11 characters
    const std::string author44(44, 'a');
    Response *r = load("\xEF\xBB\xBF{\"format\": \"response/1\", \"instrument\": \"\", \"stages\": [\n"
                       "{\"type\": \"FIR\", \"description\": \"" + desc12 + "\", \"author\": \"" + author44 +
                       "\", \"samplerate\": 1e-300, \"decimation_factor\": 4.0, \"decimation_offset\": 3,"
                       " \"sequence\": -2147483648, \"apply\": 2147483647, \"gain\": 1.7976931348623157e308,"
                       " \"numerator\": [123456789012345678901234567890, -0.0, 5e-324],"
                       " \"delay\": 0.25, \"correction\": -0.125}]}");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->ngroups, 1);
    const Response_group &g = r->groups[0];
    EXPECT_EQ(std::string(g.description), desc12);
    // A longer name is the channel's in full; the record keeps its first
    // 12 bytes, cut between characters.
    Response *named = load("{\"format\": \"response/1\", \"stages\": [{\"type\": \"PAZ\", \"description\": \"" +
                           desc12 + "\xC3\xA9z\"}]}");
    // This second load overwrites ok.json, yet the first response is still read below through r
    // and g. A loaded response must therefore stay valid without its file and after later loads.
    ASSERT_NE(named, nullptr);
    // The name given is 12 + 2 + 1 = 15 bytes, and byte 12 is the end of the digit 9, so the cut
    // leaves desc12 exactly. A long description is shortened and still loads, whereas an author
    // over 44 bytes is refused, as the bad documents show.
    EXPECT_EQ(std::string(named->groups[0].description), desc12);
    EXPECT_EQ(std::string(g.author), author44);
    // Written as a subtraction because 2147483648 does not fit an int, so the plain literal
    // -2147483648 would have a wider type.
    EXPECT_EQ(g.sequence, -2147483647 - 1);
    EXPECT_EQ(g.apply, 2147483647);
    EXPECT_EQ(arr(g).gain, 1.7976931348623157e308);
    EXPECT_EQ(arr(g).delay, 0.25);
    EXPECT_EQ(arr(g).correction, -0.125);
    // The text holds one newline, before the stage, and none at its end, which gives 2. The next
    // test has a single line that does end in a newline and gives 1, so a final newline does not
    // count as the start of another line.
    EXPECT_EQ(r->lineno, 2);
    const Fir &fir = *static_cast<const Fir *>(g.pvt);
    EXPECT_EQ(fir.srate, 1e-300);
    EXPECT_EQ(fir.dec_factor, 4);
    // 3 is the largest offset that a decimation factor of 4 allows.
    EXPECT_EQ(fir.seed_dec_offset, 3);
    // The first number is too large for any 64-bit integer and has to be read as a double, rounded
    // to the nearest one. 5e-324 is the smallest positive double and must not become 0.
    EXPECT_EQ(vec(fir.num_coefs, fir.nnum), (V{1.2345678901234568e29, 0.0, 5e-324}));
    // -0.0 == 0.0 is true, so the comparison above cannot see whether the sign was kept.
    EXPECT_TRUE(std::signbit(fir.num_coefs[1]));
}

TEST_F(JsonFiles, EmptyStagesAndSelectors) {
    // "format" comes after "stages" here, so the keys may stand in either order. An empty list of
    // stages is valid and gives a response with no groups.
    Response *r = load("{\"stages\": [], \"format\": \"response/1\"}\n");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ngroups, 0);
    EXPECT_EQ(r->lineno, 1);

    // The document is one channel without codes or times: any time matches,
    // a channel code does not.
    const std::string doc = "{\"format\": \"response/1\", \"stages\": [{\"type\": \"PAZ\"}]}";
    // Nothing stands between "#" and "@", so only the time is used to select.
    ASSERT_NE(load(doc, "#@2020-01-01T00:00:00"), nullptr);
    std::string path = write("sel.json", doc);
    Response *none = nullptr;
    // Called directly, because load() treats a failure as a test failure and refuse() expects a
    // line with a position in the document, which a selector that matches nothing does not have.
    EXPECT_EQ(get_response((path + "#IU.ANMO.00.BHZ").c_str(), &none), RESPONSE_ERR);
    // Taking the log here also empties it, which the next load() needs: it fails if anything is
    // logged.
    EXPECT_NE(take_log().find("no channel epoch matches 'IU.ANMO.00.BHZ'"), std::string::npos);
    // Patterns that match the empty codes pick it; one that needs a character does not.
    EXPECT_NE(load(doc, "#*.*.*.*@2020-01-01~open"), nullptr);
    // "*" matches an empty code but "?" needs exactly one character, so the third field fails
    // although the other three match.
    EXPECT_EQ(get_response((path + "#*.*.?.*").c_str(), &none), RESPONSE_ERR);
    EXPECT_NE(take_log().find("no channel epoch matches '*.*.?.*'"), std::string::npos);
}

// ------------------------------------------------------------ bad documents

// "LINE:COL: " of the first occurrence of needle in doc.
std::string position_of(const std::string &doc, const std::string &needle) {
    std::size_t at = doc.find(needle);
    // The text returned cannot equal a real message, so a misspelt needle makes the case fail and
    // says why, instead of giving a wrong position.
    if (at == std::string::npos) return "(needle " + needle + " not in the document) ";
    // line counts from 1, and bol is the index of the first byte of the current line.
    std::size_t line = 1, bol = 0;
    for (std::size_t i = 0; i < at; ++i)
        if (doc[i] == '\n') ++line, bol = i + 1;
    // Columns count bytes from 1. For the document "a\nbc" and the needle "c", the needle is at
    // index 3; the newline at index 1 set line to 2 and bol to 2, so the column is 3 - 2 + 1 = 2
    // and the result "2:2: ".
    return std::to_string(line) + ":" + std::to_string(at - bol + 1) + ": ";
}

// Each bad document fails with one line "PATH:LINE:COL: JSONPATH: what",
// the position being where the needle starts (the offending value, key or
// object).
TEST_F(JsonFiles, BadDocumentsNameLineColumnAndPath) {
    // The newline at the end puts the stage text on a line of its own. With its two leading spaces
    // the first stage starts at 2:3 in each case, whatever the length of this head.
    const std::string head = "{\"format\": \"response/1\", \"stages\": [\n";  // stages begin on line 2
    struct Case {
        // Only the first occurrence of the needle counts, so it must be long enough not to match
        // earlier text. "1}" is used for a bad value 1 because a plain "1" would be found in
        // "response/1", and the duplicate "format" case runs on into the next key to pick the
        // second of the two. A missing key has no place of its own, so there the needle is the
        // brace of the object that lacks it.
        std::string doc, needle, want;
    } const cases[] = {
        // top level
        {"{\"stages\": []}", "{", "missing \"format\" (expected \"format\": \"response/1\")"},
        {"{\"format\": \"response/1\"}", "{", "missing \"stages\""},
        {"{\"format\": \"response/2\", \"stages\": []}", "\"response/2\"",
         "format: unsupported format \"response/2\" (expected \"response/1\")"},
        {"{\"format\": 1, \"stages\": []}", "1", "format: expected \"response/1\""},
        {"{\"format\": \"response/1\", \"stages\": {}}", "{}", "stages: expected an array of stage objects"},
        {"{\"format\": \"response/1\", \"stages\": [], \"extra\": 1}", "\"extra\"", "unknown key \"extra\""},
        {"{\"format\": \"response/1\", \"format\": \"response/1\", \"stages\": []}", "\"format\": \"response/1\", \"st",
         "format: duplicate key"},
        {"{\"format\": \"response/1\", \"instrument\": 5, \"stages\": []}", "5", "instrument: expected a string"},
        {"{\"format\": \"response/1\", \"sensitivity\": \"1e9\", \"stages\": []}", "\"1e9\"",
         "sensitivity: expected a number"},
        {"{\"format\": \"response/1\", \"sensitivity\": [1], \"stages\": []}", "[1]", "sensitivity: expected a number"},
        {"{\"format\": \"response/1\", \"sensitivity\": 1, \"sensitivity_frequency\": -1, \"stages\": []}", "-1",
         "sensitivity_frequency: expected a frequency of 0 Hz or more"},
        {"{\"format\": \"response/1\", \"sensitivity_frequency\": 1, \"stages\": []}", "{",
         "\"sensitivity_frequency\" without \"sensitivity\""},
        {"{\"format\": \"response/1\",\n \"gain_rules\": \"evalresp\", \"stages\": []}", "\"evalresp\"",
         "gain_rules: unknown gain rules \"evalresp\" (expected \"field\" or \"as written\")"},
        {"{\"format\": \"response/1\", \"gain_rules\": \"Field\", \"stages\": []}", "\"Field\"",
         "gain_rules: unknown gain rules \"Field\" (expected \"field\" or \"as written\")"},
        {"{\"format\": \"response/1\", \"gain_rules\": 1, \"stages\": []}", "1,",
         "gain_rules: expected \"field\" or \"as written\""},
        {"{\"format\": \"response/1\", \"gain_rules\": [\"field\"], \"stages\": []}", "[\"field",
         "gain_rules: expected \"field\" or \"as written\""},
        {"{\"format\": \"response/1\", \"gain_rules\": \"field\", \"gain_rules\": \"field\", \"stages\": []}",
         "\"gain_rules\": \"field\", \"st", "gain_rules: duplicate key"},
        {"{\"format\": \"response/1\", \"instrument\": \"a\\u0000b\", \"stages\": []}", "\"a",
         "instrument: NUL character in text"},
        // stage objects and their keys
        {head + "  3]}", "3", "stages[0]: expected a stage object"},
        {head + "  {}]}", "{}", "stages[0]: missing \"type\""},
        {head + "  {\"type\": \"PAZ\"},\n  {\"type\": \"paz\"}]}", "\"paz\"",
         "stages[1].type: unknown stage type \"paz\" (expected PAZ, FIR, IIR, FAP, FAP2 or POLYNOMIAL)"},
        {head + "  {\"type\": \"PAZ\", \"Poles\": []}]}", "\"Poles\"", "stages[0]: unknown key \"Poles\""},
        {head + "  {\"type\": \"PAZ\", \"bad\\nkey\": []}]}", "\"bad", "stages[0]: unknown key \"bad\\x0akey\""},
        {head + "  {\"type\": \"PAZ\", \"gain\": 1, \"gain\": 2}]}", "\"gain\": 2", "stages[0].gain: duplicate key"},
        {head + "  {\"type\": \"FIR\", \"samplerate\": 1, \"poles\": []}]}", "\"poles\"",
         "stages[0].poles: not allowed in a stage of type FIR"},
        {head + "  {\"numerator\": [1], \"type\": \"PAZ\"}]}", "\"numerator\"",  // "type" after the key
         "stages[0].numerator: not allowed in a stage of type PAZ"},
        {head + "  {\"type\": \"IIR\", \"samplerate\": 1, \"transfer\": \"Hz\"}]}", "\"transfer\"",
         "stages[0].transfer: not allowed in a stage of type IIR"},
        {head + "  {\"type\": \"FIR\", \"numerator\": [1, 2]}]}", "{\"type",
         "stages[0]: digital stage without a sample rate: the stage gives no input sample rate, and no "
         "neighbouring stage gives one"},
        {head + "  {\"type\": \"FIR\", \"samplerate\": 1, \"symmetry\": \"ODD\"}]}", "\"ODD\"",
         "stages[0].symmetry: expected \"none\", \"odd\" or \"even\""},
        {head + "  {\"type\": \"FIR\", \"samplerate\": 1, \"symmetry\": \"odd\", \"numerator\": [1, 2]}]}", "\"odd\"",
         "stages[0].symmetry: \"odd\" needs an odd number of numerator coefficients, equal from both ends, and no "
         "denominator"},
        {head + "  {\"type\": \"FIR\", \"samplerate\": 1, \"symmetry\": \"even\", \"numerator\": [1, 2]}]}", "\"even\"",
         "stages[0].symmetry: \"even\" needs an even number of numerator coefficients, equal from both ends, and no "
         "denominator"},
        {head + "  {\"type\": \"PAZ\", \"symmetry\": \"none\"}]}", "\"symmetry\"",
         "stages[0].symmetry: not allowed in a stage of type PAZ"},
        {head + "  {\"type\": \"IIR\", \"decimation_factor\": 2}]}", "\"decimation_factor\"",
         "stages[0].decimation_factor: not allowed in a stage of type IIR"},
        {head + "  {\"type\": \"PAZ\"},\n  {\"type\": \"IIR\", \"delay\": 1}]}", "{\"type\": \"IIR",
         "stages[1]: digital stage without a sample rate: the stage gives no input sample rate, and no "
         "neighbouring stage gives one"},
        {head + "  {\"type\": \"FAP\", \"frequencies\": [1], \"phases\": [0]}]}", "{\"type",
         "stages[0]: missing \"amplitudes\" (required in a stage of type FAP)"},
        {head + "  {\"type\": \"POLYNOMIAL\"}]}", "{\"type",
         "stages[0]: missing \"coefficients\" (required in a stage of type POLYNOMIAL)"},
        {head + "  {\"type\": \"POLYNOMIAL\", \"coefficients\": []}]}", "[]}",
         "stages[0].coefficients: expected at least one coefficient"},
        // wrong types and values
        {head + "  {\"type\": \"PAZ\", \"gain\": \"1500\"}]}", "\"1500", "stages[0].gain: expected a number"},
        {head + "  {\"type\": \"PAZ\", \"gain\": null}]}", "null", "stages[0].gain: expected a number"},
        {head + "  {\"type\": \"PAZ\", \"gain\": [1]}]}", "[1]", "stages[0].gain: expected a number"},
        {head + "  {\"type\": \"PAZ\", \"description\": 7}]}", "7", "stages[0].description: expected a string"},
        {head + "  {\"type\": \"PAZ\", \"sequence\": 1.5}]}", "1.5",
         "stages[0].sequence: expected an integer from -2147483648 to 2147483647"},
        {head + "  {\"type\": \"PAZ\", \"apply\": 2147483648}]}", "2147483648",
         "stages[0].apply: expected an integer from -2147483648 to 2147483647"},
        {head + "  {\"type\": \"PAZ\", \"apply\": 18446744073709551615}]}", "18446744073709551615",
         "stages[0].apply: expected an integer from -2147483648 to 2147483647"},
        {head + "  {\"type\": \"PAZ\", \"sequence\": -1e10}]}", "-1e10",
         "stages[0].sequence: expected an integer from -2147483648 to 2147483647"},
        {head + "  {\"type\": \"PAZ\", \"transfer\": \"hz\"}]}", "\"hz", "stages[0].transfer: expected \"rad/s\" or \"Hz\""},
        {head + "  {\"type\": \"PAZ\", \"frequency\": -1}]}", "-1",
         "stages[0].frequency: expected a frequency of 0 Hz or more"},
        {head + "  {\"type\": \"PAZ\", \"gain_frequency\": -0.5}]}", "-0.5",
         "stages[0].gain_frequency: expected a frequency of 0 Hz or more"},
        {head + "  {\"type\": \"FIR\", \"samplerate\": 0}]}", "0}",
         "stages[0].samplerate: expected a positive sample rate (Hz)"},
        {head + "  {\"type\": \"IIR\", \"samplerate\": -100}]}", "-100",
         "stages[0].samplerate: expected a positive sample rate (Hz)"},
        {head + "  {\"type\": \"FIR\", \"samplerate\": 1, \"decimation_factor\": 0}]}", "0}",
         "stages[0].decimation_factor: expected an integer of 1 or more"},
        {head + "  {\"type\": \"FIR\", \"samplerate\": 1, \"decimation_offset\": -1}]}", "-1",
         "stages[0].decimation_offset: expected an integer of 0 or more"},
        {head + "  {\"type\": \"FIR\", \"samplerate\": 1, \"decimation_offset\": 2, \"decimation_factor\": 2}]}", "2,",
         "stages[0].decimation_offset: expected an offset below the decimation factor (2)"},
        {head + "  {\"type\": \"PAZ\", \"author\": \"" + std::string(45, 'x') + "\"}]}", "\"xxx",
         "stages[0].author: longer than 44 bytes (45 bytes)"},
        {head + "  {\"type\": \"PAZ\", \"input_units\": \"m\\u0000s\"}]}", "\"m",
         "stages[0].input_units: NUL character in text"},
        // arrays
        {head + "  {\"type\": \"PAZ\", \"poles\": 1}]}", "1}",
         "stages[0].poles: expected an array of [real, imaginary] pairs"},
        {head + "  {\"type\": \"PAZ\", \"poles\": [[1, 2],\n    [3]]}]}", "[3]",
         "stages[0].poles[1]: expected [real, imaginary]"},
        {head + "  {\"type\": \"PAZ\", \"poles\": [[1, 2, 3]]}]}", "[1,", "stages[0].poles[0]: expected [real, imaginary]"},
        {head + "  {\"type\": \"PAZ\", \"zeros\": [[1, \"2\"]]}]}", "[1,", "stages[0].zeros[0]: expected [real, imaginary]"},
        {head + "  {\"type\": \"PAZ\", \"zeros\": [[1, [2]]]}]}", "[1,", "stages[0].zeros[0]: expected [real, imaginary]"},
        {head + "  {\"type\": \"PAZ\", \"zeros\": [1, 2]}]}", "1,", "stages[0].zeros[0]: expected [real, imaginary]"},
        {head + "  {\"type\": \"PAZ\", \"zeros\": [{\"re\": 1}]}]}", "{\"re",
         "stages[0].zeros[0]: expected [real, imaginary]"},
        {head + "  {\"type\": \"PAZ\", \"poles\": [[1, 0]], \"pole_errors\": [[0, 0], [0, 0]]}]}", "[[0, 0], [0",
         "stages[0].pole_errors: 2 values, expected 1 (one per pole)"},
        {head + "  {\"type\": \"PAZ\", \"zero_errors\": [[0, 0]]}]}", "[[",
         "stages[0].zero_errors: 1 value, expected 0 (one per zero)"},
        {head + "  {\"type\": \"FIR\", \"samplerate\": 1, \"numerator\": [1, true]}]}", "true",
         "stages[0].numerator[1]: expected a number"},
        {head + "  {\"type\": \"FIR\", \"samplerate\": 1, \"numerator\": [1, [2]]}]}", "[2]",
         "stages[0].numerator[1]: expected a number"},
        {head + "  {\"type\": \"FIR\", \"samplerate\": 1, \"numerator\": [1], \"numerator_errors\": []}]}", "[]",
         "stages[0].numerator_errors: 0 values, expected 1 (one per numerator coefficient)"},
        {head + "  {\"type\": \"FIR\", \"samplerate\": 1, \"denominator_errors\": [0]}]}", "[0]",
         "stages[0].denominator_errors: 1 value, expected 0 (one per denominator coefficient)"},
        // tables
        {head + "  {\"type\": \"FAP\", \"frequencies\": [1, 2, 2], \"amplitudes\": [1, 1, 1], \"phases\": [0, 0, 0]}]}",
         "2]", "stages[0].frequencies[2]: frequencies neither strictly increasing nor strictly decreasing"},
        {head + "  {\"type\": \"FAP\", \"frequencies\": [3, 2, 4]}]}", "4",
         "stages[0].frequencies[2]: frequencies neither strictly increasing nor strictly decreasing"},
        {head + "  {\"type\": \"FAP\", \"frequencies\": [1, 1]}]}", "1]",
         "stages[0].frequencies[1]: frequencies neither strictly increasing nor strictly decreasing"},
        {head + "  {\"type\": \"FAP2\", \"frequencies\": [0, 1]}]}", "0,",
         "stages[0].frequencies[0]: expected a positive frequency (Hz)"},
        {head + "  {\"type\": \"FAP\", \"frequencies\": [], \"amplitudes\": [], \"phases\": []}]}", "[]",
         "stages[0].frequencies: expected at least one row"},
        {head + "  {\"type\": \"FAP\", \"frequencies\": [1, 2], \"amplitudes\": [1], \"phases\": [0, 0]}]}", "[1]",
         "stages[0].amplitudes: 1 value, expected 2 (one per frequency)"},
        {head + "  {\"type\": \"FAP\", \"frequencies\": [1, 2], \"amplitudes\": [1, 1], \"phases\": [0, 0, 0]}]}",
         "[0, 0, 0]", "stages[0].phases: 3 values, expected 2 (one per frequency)"},
        {head + "  {\"type\": \"FAP\", \"frequencies\": [1], \"amplitudes\": [1], \"phases\": [0], \"phase_errors\": [0, 1]}]}",
         "[0, 1]", "stages[0].phase_errors: 2 values, expected 1 (one per frequency)"},
        {head + "  {\"type\": \"FAP2\", \"frequencies\": [1], \"amplitudes\": [1], \"phases\": [0],"
                " \"amplitude_errors_low\": []}]}",
         "[]", "stages[0].amplitude_errors_low: 0 values, expected 1 (one per frequency)"},
        {head + "  {\"type\": \"FAP2\", \"frequencies\": [1], \"amplitudes\": [1], \"phases\": [0],"
                " \"amplitude_errors\": [0]}]}",
         "\"amplitude_errors\"", "stages[0].amplitude_errors: not allowed in a stage of type FAP2"},
        // the path counts stages
        {head + "  {\"type\": \"PAZ\"}, {\"type\": \"PAZ\"},\n  {\"type\": \"PAZ\", \"poles\": [[0, 0], [1]]}]}", "[1]",
         "stages[2].poles[1]: expected [real, imaginary]"},
        // numbers beyond the double range
        {head + "  {\"type\": \"PAZ\", \"gain\": 1e999}]}", "1e999", "number overflow parsing '1e999'"},
        {head + "  {\"type\": \"PAZ\", \"gain\": -2e308}]}", "-2e308", "number overflow parsing '-2e308'"},
    };
    // The whole line is compared, position and wording, so a changed message in the reader needs
    // the same change here. EXPECT lets the loop go on, and one run shows every case that differs.
    for (const auto &c : cases)
        EXPECT_EQ(refuse(c.doc), position_of(c.doc, c.needle) + c.want) << "document:\n" << c.doc;
}

TEST_F(JsonFiles, SyntaxErrorsGiveLineAndColumn) {
    // The position is the byte where the parser gave up (the needle; empty:
    // the end of the text), then the parser's own explanation.
    struct Case {
        // The fragment is only searched for, since the rest of the parser's explanation is not
        // fixed by this test. A token that is sound but out of place is reported at its last byte:
        // with the comma missing before "stages", the needle starts at the closing quote of that
        // key. A token broken inside, as in [tru], is reported at the byte that breaks it.
        std::string doc, needle, fragment;
    } const cases[] = {
        {"{\"format\": \"response/1\",\n \"stages\": [", "", "unexpected end of input"},
        {"{", "", "unexpected end of input"},
        {"{\"format\": \"response/1\", \"stages\": []}\nx", "x", "expected end of input"},
        {"{\"format\": \"response/1\", \"stages\": []} {}", "{}", "expected end of input"},
        {"{\"format\": \"response/1\"\n  \"stages\": []}", "\": []", "expected '}'"},
        {"{\"format\": \"response/1\", \"stages\": [tru]}", "]}", "invalid literal"},
        {"{\"format\": \"response/1\", \"stages\": [], }", "}", "expected string literal"},
        {"{\"format\": \"response/1\", // comment\n \"stages\": []}", "// c", "invalid literal"},
        {"{\"format\": \"resp\xFFonse/1\", \"stages\": []}", "\xFF", "ill-formed UTF-8"},
        {"{\"format\": \"response/1\", \"stages\": [NaN]}", "N", "invalid literal"},
        {"{\"format\": \"response/1\", \"stages\": [{\"type\": \"PAZ\", \"gain\": 1.}]}", "}]", "invalid number"},
        {"{\"format\": \"response/1\", \"stages\": [{\"type\": \"PAZ\"} {\"type\": \"FIR\"}]}", "{\"type\": \"FIR", "expected ']'"},
    };
    for (const auto &c : cases) {
        // The end of the text is found by appending "@", which these documents do not contain, and
        // looking for that. For the document "{" the mark is at index 1, which gives "1:2: ", one
        // past the last byte.
        const std::string where =
            c.needle.empty() ? position_of(c.doc + "@", "@") : position_of(c.doc, c.needle);
        std::string got = refuse(c.doc);
        EXPECT_EQ(got.substr(0, where.size()), where) << "document:\n" << c.doc << "\nmessage: " << got;
        EXPECT_NE(got.find(c.fragment), std::string::npos) << "document:\n" << c.doc << "\nmessage: " << got;
        EXPECT_EQ(got.find('\n'), std::string::npos);
    }
}

// The brackets are never closed, so a reader that went through them all before checking would
// report the end of the input, or run out of stack if it recursed. The early positions expected
// here show that it stops at once.
TEST_F(JsonFiles, HostileInputFailsEarly) {
    // Deep nesting is refused at the first container the format does not
    // expect, wherever it occurs; a huge key is quoted only in part.
    const std::string deep(1000000, '[');
    const std::string head = "{\"format\": \"response/1\", \"stages\": [";
    struct Case {
        std::string prefix;
        std::size_t nth;  // the offending '[' is the nth of the run
        std::string want;
    } const cases[] = {
        {"{\"format\": ", 1, "format: expected \"response/1\""},
        {head, 1, "stages[0]: expected a stage object"},
        {head + "{\"type\": \"PAZ\", \"poles\": ", 2, "stages[0].poles[0]: expected [real, imaginary]"},
        {head + "{\"type\": \"FIR\", \"samplerate\": 1, \"numerator\": ", 2, "stages[0].numerator[0]: expected a number"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(refuse(c.prefix + deep), "1:" + std::to_string(c.prefix.size() + c.nth) + ": " + c.want)
            << "document:\n" << c.prefix << "[[[...";
    // The position is the opening quote of the key, column 2, right after the brace. Only its
    // first 40 characters are quoted, and the error comes from the key, before the nested value
    // that follows matters.
    const std::string key(100000, 'k');
    EXPECT_EQ(refuse("{\"" + key + "\": " + deep), "1:2: unknown key \"" + key.substr(0, 40) + "...\"");

    // More stages than any response has.
    std::string many = head;
    // Taken from the library's constant, so the expected index, column and wording follow if the
    // limit changes.
    const std::size_t cap = resp::kMaxChannelStages;
    // Runs to i == cap, which makes cap + 1 stages, one more than allowed. Each piece is 16 bytes
    // long with its comma; the expected column below depends on that length.
    for (std::size_t i = 0; i <= cap; ++i) many += "{\"type\": \"PAZ\"},";
    // Replaces the comma after the last stage with the closing bracket. The document is then well
    // formed, and the number of stages is the only reason left to refuse it.
    many.back() = ']';
    many += "}";
    // The stage refused has the zero-based index cap and follows cap pieces of 16 bytes, so it
    // starts at column head size + 16 * cap + 1. With a cap of 10 that would be 161 bytes past the
    // head.
    EXPECT_EQ(refuse(many), "1:" + std::to_string(head.size() + cap * 16 + 1) + ": stages[" + std::to_string(cap) +
                                "]: too many stages (at most " + std::to_string(cap) + ")");
}

} // namespace
