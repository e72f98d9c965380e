// The SEED RESP reader: field-by-field checks on a few real files (every
// file is in test_datafiles.cpp), the grammar's variants, epoch selection
// and malformed input.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elog.h"
#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "response.h"
#include "helpers.hpp"
#include "compare.hpp"
#include "index/index.hpp"

namespace {

using resp::Channel;
using resp::Kind;
using resp::ReadResult;
using resp::Selector;
using resp::Stage;

// The macro is a string literal naming the test data directory, wrapped in std::string so that +
// joins it to the rest. The trailing slash lets a bare file name be appended.
const std::string kData = std::string(RESPONSE_TEST_DATA) + "/resp/";

using reftest::slurp;

// Works on its own copy of the selector and returns it, so a call can wrap code(...) or a default
// Selector() in place. A time that does not parse is recorded as a test failure with its text, and
// the selector still goes back with has_time set, so the test runs on.
Selector at(Selector s, const char *when) {
    s.has_time = true;
    EXPECT_TRUE(resp::parse_time(when, s.time)) << when;
    return s;
}

// Every text read through this is named t.resp, which is why the expected messages below start
// with "t.resp:" and then a line and mostly a column of the text. It is called like a function
// with a text and a selector, and is also handed to read_error to get the message of a failing
// read.
const TextReader read_text{resp::read_resp, "t.resp"};

// The one channel epoch of a file the selector picks.
Channel file_channel(const std::string &name, const Selector &sel = Selector()) {
    // The buffer lives on after the function returns, but the next call on the same thread
    // replaces its contents. A Channel kept across two calls, as in the tests that compare two
    // files, must therefore not refer into it.
    static thread_local std::string text;  // the views of a Source outlive nothing here
    text = slurp(kData + name);
    ReadResult rr = finished(resp::read_resp(resp::Source{name, text}, sel));
    // One match is a precondition of the tests, since they go on to look at a single channel. A
    // file with several epochs therefore needs a selector narrow enough to leave one; with the
    // default selector the file must hold one epoch.
    EXPECT_EQ(rr.matched.size(), 1u) << name;
    // The check above has already failed the test when the count is wrong. An empty Channel then
    // stands in, so that matched[0] is not read from an empty list.
    return rr.matched.size() == 1 ? rr.matched[0] : Channel();
}

// The counterpart of file_channel for a text in memory, with the same rule of one match. On a
// failure the whole text is printed, since an edited fixture has no file to look it up in.
Channel text_channel(const std::string &text, const Selector &sel = Selector()) {
    ReadResult rr = read_text(text, sel);
    EXPECT_EQ(rr.matched.size(), 1u) << text;
    return rr.matched.size() == 1 ? rr.matched[0] : Channel();
}

// The names stand in the order of the Kind enumerators, whose integer value indexes the table: FIR
// must be 2 to come out as "FIR". A new or moved enumerator needs the same change here. A value
// outside 0 to 5 gives "?" and does not read past the table.
const char *kind_name(int id) {
    static const char *names[] = {"PAZ", "FAP", "FIR", "IIR", "FAP2", "POLYNOMIAL"};
    return id >= 0 && id <= 5 ? names[id] : "?";
}

// Joins the kinds in stage order with one blank between them, so that a single string comparison
// checks both the number of stages and their kinds. The fixture kEpoch gives "PAZ FIR FIR"; a
// channel without stages gives an empty string.
std::string kinds(const Channel &c) {
    std::string s;
    for (const Stage &st : c.stages) s += std::string(s.empty() ? "" : " ") + kind_name(static_cast<int>(st.kind));
    return s;
}

// ---------------------------------------------------------------- fixtures

// A small complete epoch: an analog PAZ, a digitizer with decimation, a
// FIR, and the overall sensitivity.  Tests edit copies of it.
const std::string kHeader = "B050F03     Station:     STA\n"
                            "B050F16     Network:     XX\n"
                            "B052F03     Location:    ??\n"
                            "B052F04     Channel:     BHZ\n"
                            "B052F22     Start date:  2001,001\n"
                            "B052F23     End date:    No Ending Time\n";
// The analog stage: one zero and two poles, then its gain of 2061.68 at 0.02 Hz. Both counts come
// before the rows they announce. Cases below find pieces of this text by their exact spelling,
// down to the run of blanks before a value, so a change of spacing here breaks their search
// strings.
const std::string kPaz = "B053F03     Transfer function type:                A [Laplace Transform (Rad/sec)]\n"
                         "B053F04     Stage sequence number:                 1\n"
                         "B053F05     Response in units lookup:              M/S - Velocity in Meters Per Second\n"
                         "B053F06     Response out units lookup:             V - Volts\n"
                         "B053F07     A0 normalization factor:               86083\n"
                         "B053F08     Normalization frequency:               0.02\n"
                         "B053F09     Number of zeroes:                      1\n"
                         "B053F14     Number of poles:                       2\n"
                         "B053F10-13    0  0.000000E+00  0.000000E+00  0.000000E+00  0.000000E+00\n"
                         "B053F15-18    0 -5.943130E+01  0.000000E+00  0.000000E+00  0.000000E+00\n"
                         "B053F15-18    1 -2.271210E+01  2.710650E+01  0.000000E+00  0.000000E+00\n"
                         "B058F03     Stage sequence number:                 1\n"
                         "B058F04     Gain:                                  2.061680E+03\n"
                         "B058F05     Frequency of gain:                     2.000000E-02 HZ\n"
                         "B058F06     Number of calibrations:                0\n";
// Both coefficient counts are 0, yet the stage has a decimation, and it is the decimation that
// makes it read as a one-tap FIR. Its factor of 1 leaves the rate at 100 Hz, the input rate given
// for stage 3.
const std::string kDigitizer = "B054F03     Transfer function type:                D\n"
                               "B054F04     Stage sequence number:                 2\n"
                               "B054F05     Response in units lookup:              V - Volts\n"
                               "B054F06     Response out units lookup:             COUNTS - Digital Counts\n"
                               "B054F07     Number of numerators:                  0\n"
                               "B054F10     Number of denominators:                0\n"
                               "B057F03     Stage sequence number:                 2\n"
                               "B057F04     Input sample rate:                     1.000000E+02\n"
                               "B057F05     Decimation factor:                     1\n"
                               "B057F06     Decimation offset:                     0\n"
                               "B057F07     Estimated delay (seconds):             0.000000E+00\n"
                               "B057F08     Correction applied (seconds):          0.000000E+00\n"
                               "B058F03     Stage sequence number:                 2\n"
                               "B058F04     Gain:                                  4.194300E+05\n"
                               "B058F05     Frequency of gain:                     0.000000E+00 HZ\n"
                               "B058F06     Number of calibrations:                0\n";
// The taps 0.25, 0.5 and 0.2 are close to symmetric but not equal at the ends, so this stage does
// not fall under the rule that refers a symmetric FIR to its centre. Its midpoint comes from the
// correction and the sample rate in kFirDec.
const std::string kFirCoefs = "B054F03     Transfer function type:                D\n"
                              "B054F04     Stage sequence number:                 3\n"
                              "B054F05     Response in units lookup:              COUNTS - Digital Counts\n"
                              "B054F06     Response out units lookup:             COUNTS - Digital Counts\n"
                              "B054F07     Number of numerators:                  3\n"
                              "B054F10     Number of denominators:                0\n"
                              "B054F08-09    0  2.500000E-01  0.000000E+00\n"
                              "B054F08-09    1  5.000000E-01  0.000000E+00\n"
                              "B054F08-09    2  2.000000E-01  0.000000E+00\n";
// The correction (0.01 s) differs from the estimated delay (0.02 s), so taking one for the other
// would show: 0.01 s at 100 Hz gives a midpoint of 1 sample, 0.02 s would give 2. The factor of 2
// takes the rate from 100 to 50 Hz.
const std::string kFirDec = "B057F03     Stage sequence number:                 3\n"
                            "B057F04     Input sample rate:                     1.000000E+02\n"
                            "B057F05     Decimation factor:                     2\n"
                            "B057F06     Decimation offset:                     0\n"
                            "B057F07     Estimated delay (seconds):             2.000000E-02\n"
                            "B057F08     Correction applied (seconds):          1.000000E-02\n";
const std::string kFirGain = "B058F03     Stage sequence number:                 3\n"
                             "B058F04     Gain:                                  1.000000E+00\n"
                             "B058F05     Frequency of gain:                     0.000000E+00 HZ\n"
                             "B058F06     Number of calibrations:                0\n";
// Stage 0 states the whole chain's sensitivity. It agrees with the stage gains: 2061.68 times
// 419430 times 1 is about 8.6473e8.
const std::string kStage0 = "B058F03     Stage sequence number:                 0\n"
                            "B058F04     Sensitivity:                           8.647300E+08\n"
                            "B058F05     Frequency of sensitivity:              2.000000E-02 HZ\n"
                            "B058F06     Number of calibrations:                0\n";
// The three blockettes of the stage are also kept as separate strings, so that cases can put them
// in another order, leave one out or spread them between other stages.
const std::string kFir = kFirCoefs + kFirDec + kFirGain;
const std::string kBody = kPaz + kDigitizer + kFir + kStage0;
// The text has 60 lines: the header is 1 to 6, the PAZ stage 7 to 21, the digitizer 22 to 37, the
// FIR 38 to 56 and stage 0 57 to 60. The error tests state these positions as numbers, so a line
// added to a fixture shifts the places they expect.
const std::string kEpoch = kHeader + kBody;

// Changes the first occurrence and leaves later ones alone, which matters for text that recurs,
// such as the calibration counts. If the pattern is not there the test fails, so a case whose
// pattern no longer fits the fixture cannot pass by running on unchanged text.
std::string replace(std::string s, const std::string &from, const std::string &to) {
    auto p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

// The search goes on behind the inserted text. That is needed because some replacements contain
// the pattern itself: turning "\n" into "\r\n" would otherwise find the same newline again and
// never end. Unlike replace, a pattern that is not found leaves the text as it is without a
// failure.
std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

// Every field the readers fill and the channel's rules set, but each
// stage's place in its text.
void expect_same_stage(const Stage &a, const Stage &b, const std::string &what) {
    // The comparison gives a text, empty when nothing differs. Comparing it with "" makes a
    // failure print what differs.
    EXPECT_EQ(reftest::stage_differences(a, b, reftest::Places::LeftOut), "") << what << " stage " << a.sequence;
}

void expect_same_channel(const Channel &a, const Channel &b, const std::string &what) {
    // The places are left out because the two channels mostly come from different texts, where the
    // same stage stands on other lines.
    EXPECT_EQ(reftest::channel_differences(a, b, reftest::Places::LeftOut), "") << what;
}

// ---------------------------------------------------------------- real files

TEST(RespFiles, AnmoFieldByField) {
    // The file holds more than one epoch of this channel, so a time is needed besides the codes.
    // The first of January 2001 lies in the open-ended epoch that began in October 2000.
    const Channel c = file_channel("RESP.IU.ANMO.00.BHZ", at(code("IU", "ANMO", "00", "BHZ"), "2001-01-01"));
    // An assertion and not an expectation, since the stages are indexed below and the test must
    // stop if they are not there. The six are the PAZ, the digitizer and four FIR stages; stage 0
    // is not among them but fills the channel's sensitivity.
    ASSERT_EQ(c.stages.size(), 6u);
    EXPECT_EQ(resp::format_time(c.start), "2000-10-19T16:00:00");
    EXPECT_EQ(c.end, resp::kOpenEnd);
    EXPECT_EQ(c.insname, "BHZ");
    EXPECT_EQ(c.lines, 958);
    EXPECT_TRUE(c.has_sensitivity);
    // The values are compared exactly, here and below. That holds as long as the reader turns
    // decimal text into the same nearest double as the compiler does for the literal, so a parser
    // that loses the last bit fails these checks.
    EXPECT_EQ(c.sensitivity, 8.6473e8);
    EXPECT_EQ(c.sensitivity_frequency, 0.02);
    EXPECT_EQ(c.input_units, "M/S");
    EXPECT_EQ(c.output_units, "COUNTS");

    const Stage &paz = c.stages[0];
    EXPECT_EQ(paz.kind, Kind::PAZ);
    EXPECT_FALSE(paz.transfer_hz);
    EXPECT_EQ(paz.sequence, 1);
    EXPECT_EQ(paz.normalization, 86083);
    EXPECT_EQ(paz.frequency, 0.02);
    ASSERT_EQ(paz.zeros.size(), 2u);
    ASSERT_EQ(paz.poles.size(), 5u);
    EXPECT_EQ(paz.poles[1].re, -22.7121);
    EXPECT_EQ(paz.poles[1].im, 27.1065);
    EXPECT_EQ(paz.poles[4].re, -0.073199);
    // The error columns of the rows are kept as lists of their own, as long as the list they
    // belong to, so that an error is found by the same index as its pole.
    EXPECT_EQ(paz.pole_errors.size(), 5u);
    EXPECT_EQ(paz.input_units, "M/S");
    EXPECT_EQ(paz.output_units, "V");
    EXPECT_TRUE(paz.has_gain);
    EXPECT_EQ(paz.gain, 2061.68);
    EXPECT_EQ(paz.gain_frequency, 0.02);
    EXPECT_EQ(paz.description, "");

    // The digitizer: no coefficients, but a decimation, so the one-tap FIR.
    const Stage &adc = c.stages[1];
    EXPECT_EQ(adc.kind, Kind::FIR);
    EXPECT_EQ(adc.num, std::vector<double>{1.0});
    EXPECT_TRUE(adc.den.empty());
    EXPECT_EQ(adc.samplerate, 5120);
    EXPECT_EQ(adc.dec_factor, 1);
    EXPECT_EQ(adc.midpoint, 0);
    EXPECT_EQ(adc.gain, 419430);
    EXPECT_EQ(adc.input_units, "V");
    EXPECT_EQ(adc.output_units, "COUNTS");

    // This local type hides the record type Fir of the library inside this test. The cast to Fir
    // in a later test means the library's.
    struct Fir {
        std::size_t taps;
        double rate;
        int factor;
        double delay, correction;
    };
    // Each row's rate follows from the row before it: 5120 / 16 = 320, 320 / 4 = 80, 80 / 2 = 40,
    // so a stage that took its decimation from a neighbour would show here.
    const Fir firs[] = {{64, 5120, 16, 0.006, 0.003027},
                        {72, 320, 4, 0.111, 0.064648},
                        {64, 80, 2, 0.394, 0.38125},
                        {64, 40, 2, 0.788, 0.7625}};
    // Row i belongs to index 2 + i and stage number 3 + i, as the PAZ and the digitizer come
    // first. The midpoint check tells the centre rule from the correction rule: 64 taps give 31.5,
    // while the first row's correction of 0.003027 s at 5120 Hz would give about 15.5. The
    // division is by 2.0 to keep the half.
    for (int i = 0; i < 4; ++i) {
        const Stage &s = c.stages[2 + i];
        SCOPED_TRACE("stage " + std::to_string(s.sequence));
        EXPECT_EQ(s.sequence, 3 + i);
        EXPECT_EQ(s.kind, Kind::FIR);
        EXPECT_EQ(s.num.size(), firs[i].taps);
        EXPECT_EQ(s.num_errors.size(), firs[i].taps);
        EXPECT_EQ(s.samplerate, firs[i].rate);
        EXPECT_EQ(s.dec_factor, firs[i].factor);
        EXPECT_EQ(s.delay, firs[i].delay);
        EXPECT_EQ(s.correction, firs[i].correction);
        // Listed in full but exactly symmetric: referenced to the centre.
        EXPECT_EQ(s.midpoint, (firs[i].taps - 1) / 2.0);
        EXPECT_EQ(s.gain, 1);
        EXPECT_TRUE(s.has_gain);
    }
    EXPECT_EQ(c.stages[2].num.front(), -1.09707e-3);
    EXPECT_EQ(c.stages[2].num[13], -3.46562e-05);

    // The other epoch of the file, picked by time alone.
    const Channel first = file_channel("RESP.IU.ANMO.00.BHZ", at(Selector(), "1999-06-01"));
    // This epoch ends at the very instant at which the epoch checked above starts, so the two
    // share a boundary and a time on either side picks one of them.
    EXPECT_EQ(resp::format_time(first.start), "1998-10-26T20:00:00");
    EXPECT_EQ(resp::format_time(first.end), "2000-10-19T16:00:00");
}

// A symmetric FIR is listed by its first half and the reader completes it. With n coefficients
// listed, the even form gives 2n taps with the centre between the two middle ones, at n - 0.5; the
// odd form gives 2n - 1 taps with the centre on the last listed one, at n - 1. So 3 listed become
// 6 taps with midpoint 2.5, and 4 listed become 7 taps with midpoint 3.
TEST(RespFiles, SymmetricFirExpansion) {
    // HAW: stage 5 lists 3 coefficients with symmetry C (even: 6 taps),
    // stage 6 lists 4 with symmetry B (odd: 7 taps, the last is the centre).
    const Channel haw = file_channel("RESP.HAW.CO.00.HHZ.counts");
    ASSERT_EQ(haw.stages.size(), 11u);
    // Stage numbers start at 1 and indices at 0, so stages 5 and 6 are at 4 and 5.
    const Stage &even = haw.stages[4], &odd = haw.stages[5];
    EXPECT_EQ(even.sequence, 5);
    EXPECT_EQ(even.num, (std::vector<double>{3.125e-2, 1.5625e-1, 3.125e-1, 3.125e-1, 1.5625e-1, 3.125e-2}));
    EXPECT_EQ(even.midpoint, 2.5);
    EXPECT_EQ(odd.sequence, 6);
    EXPECT_EQ(odd.num,
              (std::vector<double>{1.5625e-2, 9.375e-2, 2.34375e-1, 3.125e-1, 2.34375e-1, 9.375e-2, 1.5625e-2}));
    EXPECT_EQ(odd.midpoint, 3);
    EXPECT_EQ(odd.description, "CMG_DM24_MK3_FIX_1_1000_2");  // the name in full
    EXPECT_EQ(odd.samplerate, 32000);
    EXPECT_EQ(odd.dec_factor, 2);

    // 6D6: stage 3 lists 318 coefficients with symmetry C: 636 taps.
    const Channel d6 = file_channel("6D6-Trillium-250sps.resp");
    const Stage &sinc = d6.stages[2];
    // Twice the 318 listed. This must stop the test on a mismatch, since fixed indices up to 318
    // are read next.
    ASSERT_EQ(sinc.num.size(), 636u);
    EXPECT_EQ(sinc.num.front(), 2.9103830e-11);
    EXPECT_EQ(sinc.num.back(), 2.9103830e-11);
    // Index 317 is the last coefficient listed and 318 its mirror image, the first one added.
    // Together with the equal first and last taps this catches a mirror that is off by one or that
    // drops the centre coefficient as the odd form does.
    EXPECT_EQ(sinc.num[317], 4.6794116e-03);
    EXPECT_EQ(sinc.num[318], 4.6794116e-03);
    EXPECT_EQ(sinc.midpoint, 317.5);
    EXPECT_EQ(sinc.description, "Sinc Filter");  // SEED's "~" terminator dropped
    // The odd form gives 2 * 6 - 1 = 11 taps, where the even one would give 12.
    EXPECT_EQ(d6.stages[3].num.size(), 11u);      // 6 listed, odd
}

TEST(RespFiles, HertzPolesAndAsymmetricFir) {
    const Channel c = file_channel("RESP.NZ.CRLZ.10.HHZ");
    const Stage &paz = c.stages[0];
    EXPECT_EQ(paz.kind, Kind::PAZ);
    // The flag records the unit and the numbers stay as written: the values checked below are
    // those of the file, not multiplied by 2 pi.
    EXPECT_TRUE(paz.transfer_hz);  // type B: poles and zeros in Hz, kept as given
    EXPECT_EQ(paz.normalization, 0.0889206);
    EXPECT_EQ(paz.frequency, 1);
    ASSERT_EQ(paz.zeros.size(), 4u);
    EXPECT_EQ(paz.zeros[2].re, 138);
    EXPECT_EQ(paz.zeros[3].im, -144);
    EXPECT_EQ(paz.poles[2].im, 32.2);
    // Stage 3: 400 taps, minimum phase: referenced to the correction.
    const Stage &fir = c.stages[2];
    EXPECT_EQ(fir.num.size(), 400u);
    EXPECT_EQ(fir.samplerate, 32000);
    EXPECT_EQ(fir.correction, 6.2344e-3);
    // This is about 199.5008, very near the 199.5 at the centre of 400 taps. The exact comparison
    // is what tells the two rules apart, so a tolerance here would let the wrong one pass.
    EXPECT_EQ(fir.midpoint, 6.2344e-3 * 32000);
}

TEST(RespFiles, RationalCoefficientsKeepTheirDenominator) {
    const Channel c = file_channel("RESP.strain_meter");
    ASSERT_EQ(c.stages.size(), 4u);
    EXPECT_EQ(c.stages[0].kind, Kind::PAZ);
    EXPECT_TRUE(c.stages[0].poles.empty());
    EXPECT_EQ(c.stages[0].input_units, "M/M");
    const Stage &s = c.stages[3];
    EXPECT_EQ(s.kind, Kind::FIR);
    // Ten equal taps are a symmetric list, for which the centre rule would give a midpoint of 4.5.
    // The denominator below makes this a rational filter, which follows the correction instead,
    // hence the 0 expected at the end.
    EXPECT_EQ(s.num, std::vector<double>(10, 0.1));
    EXPECT_EQ(s.den, std::vector<double>{1.0});
    EXPECT_EQ(s.den_errors.size(), 1u);
    EXPECT_EQ(s.samplerate, 10);
    EXPECT_EQ(s.dec_factor, 10);
    EXPECT_EQ(s.dec_offset, 4);
    EXPECT_EQ(s.delay, 0.5);
    EXPECT_EQ(s.midpoint, 0);  // a rational filter: the correction (0) times the rate
}

// A polynomial stage carries its coefficients in rising order of their position in the file,
// without poles, taps or a response list. Both ways of numbering such a stage are covered: as part
// of a chain and as stage 0.
TEST(RespFiles, Polynomials) {
    const Channel c = file_channel("RESP.blockette_62");
    const Stage &p = c.stages[0];
    EXPECT_EQ(p.kind, Kind::POLYNOMIAL);
    EXPECT_EQ(p.coefficients, (std::vector<double>{800, 1.5e-4}));
    EXPECT_EQ(p.input_units, "PA");
    EXPECT_EQ(p.output_units, "COUNTS");
    EXPECT_EQ(p.gain, 1);
    EXPECT_EQ(p.gain_frequency, 0.002);
    // Given as stage 0 with nothing else, it is the whole chain.
    const Channel z = file_channel("RESP.blockette_62_as_stage_0");
    ASSERT_EQ(z.stages.size(), 1u);
    EXPECT_EQ(z.stages[0].kind, Kind::POLYNOMIAL);
    // The stage keeps its number 0 and is a member of the stage list. This differs from a B058 of
    // stage 0, which goes into the channel's sensitivity and adds no stage, so the channel here
    // has none.
    EXPECT_EQ(z.stages[0].sequence, 0);
    EXPECT_EQ(z.stages[0].coefficients, (std::vector<double>{8e4, 1.5e-2}));
    EXPECT_FALSE(z.has_sensitivity);
}

// RESP.regression_1 gives every stage as a B060 reference followed by
// dictionary blockettes (B041, B043, B044, B047, B048).  Its digitizer is
// the one of HAW, written plainly: the same stages must come out.
TEST(RespFiles, DictionaryFormResolvesLikeThePlainForm) {
    const Channel dict = file_channel("RESP.regression_1");
    const Channel plain = file_channel("RESP.HAW.CO.00.HHZ.counts");
    // Both files are read before anything is compared. The size is asserted because indices up to
    // 7 are used below.
    ASSERT_EQ(dict.stages.size(), 11u);
    const Stage &paz = dict.stages[0];
    EXPECT_EQ(paz.kind, Kind::PAZ);
    EXPECT_EQ(paz.normalization, 5.71508e8);
    EXPECT_EQ(paz.frequency, 1);
    EXPECT_EQ(paz.zeros.size(), 2u);
    ASSERT_EQ(paz.poles.size(), 5u);
    EXPECT_EQ(paz.poles[4].re, -1131);
    EXPECT_EQ(paz.input_units, "M/S");
    EXPECT_EQ(paz.gain, 2000);
    EXPECT_EQ(paz.gain_frequency, 1);
    // B044 with no coefficients and a B047: the one-tap FIR.
    EXPECT_EQ(dict.stages[1].num, std::vector<double>{1.0});
    // The coefficients and the decimation come from two separate dictionary blockettes, B044 and
    // B047, and have to end up in the same stage.
    EXPECT_EQ(dict.stages[1].samplerate, 512000);
    // B041 symmetry B with one coefficient, gain from B048.
    EXPECT_EQ(dict.stages[2].num, std::vector<double>{1.0});
    EXPECT_EQ(dict.stages[2].gain, 312500);
    // Indices 3 to 7 are stages 4 to 8. They include stages 5 and 6, whose symmetric lists are
    // checked tap by tap for HAW above, so the dictionary form has to expand them in the same way.
    for (int i = 3; i <= 7; ++i) {
        // Copies, because the known differences between the two files are evened out on the HAW
        // side before the comparison. Whatever else differs is then a failure.
        Stage d = dict.stages[i], p = plain.stages[i];
        p.description.clear();  // the dictionary form names no filter
        p.gain_frequency = 0;   // and gives its gains at 0 Hz, HAW at 1 Hz
        expect_same_stage(d, p, "regression_1 vs HAW");
    }
    EXPECT_EQ(dict.sensitivity, 5.70554e8);
}

TEST(RespFiles, ContinuationBlockettesAreMerged) {
    // Stage 3 of the 1989 epoch is one FIR in two B054: 400 + 48 taps.
    const Channel c = file_channel("RESP.IU.ANMO..BHZ", at(code("IU", "ANMO", "", "BHZ"), "1990-01-01"));
    const Stage &s = c.stages[2];
    EXPECT_EQ(s.sequence, 3);
    ASSERT_EQ(s.num.size(), 448u);
    EXPECT_EQ(s.num_errors.size(), 448u);
    EXPECT_EQ(s.samplerate, 5120);
    EXPECT_EQ(s.dec_factor, 64);
    EXPECT_EQ(s.midpoint, 223.5);  // the merged list is symmetric
    // In 448 symmetric taps index i mirrors 447 - i, so 399 pairs with 48 and 400 with 47. Index
    // 399 is the last tap of the first blockette and 400 the first of the second: a tap lost or
    // repeated at the joint would break these pairs.
    EXPECT_EQ(s.num[399], s.num[48]);
    EXPECT_EQ(s.num[400], s.num[47]);
    EXPECT_EQ(c.lines, 4032);
}

// A FIR split over two B061 of one stage, each with its own count, the
// second numbering its coefficients on from the first, is one FIR with
// every tap: RESP.fir_split_over_two_b061 is RESP.BW.FURT..EHZ with stage 3
// (symmetry C, 48 listed: 96 taps) given as 30 + 18 and stage 4 (A, 285) as
// 200 + 85.  It reads, loads and evaluates as the original.
TEST(RespFiles, FirSplitOverTwoB061IsOneFir) {
    // Neither call needs a selector, as each file holds one epoch. The two channels are held side
    // by side from here on.
    const Channel split = file_channel("RESP.fir_split_over_two_b061");
    const Channel whole = file_channel("RESP.BW.FURT..EHZ");
    ASSERT_EQ(kinds(split), "PAZ FIR FIR FIR");
    const Stage &even = split.stages[2], &plain = split.stages[3];
    EXPECT_EQ(even.sequence, 3);
    // The symmetry the file stated stays on record though the list has been completed, so a later
    // step must not mirror the taps again: 96 is already the full count.
    EXPECT_EQ(even.symmetry, resp::Symmetry::Even);
    ASSERT_EQ(even.num.size(), 96u);  // the 48 listed, then the same backwards
    EXPECT_EQ(even.num[29], whole.stages[2].num[29]);  // the last of the first blockette
    EXPECT_EQ(even.num[30], whole.stages[2].num[30]);  // the first of the second
    EXPECT_EQ(even.num[47], even.num[48]);             // the centre pair
    // Half of 96 - 1. The mirroring has to wait until both blockettes are joined: done for each
    // alone, 30 and 18 would still make 96 taps, but in the wrong order, which the checks at 30
    // and 47 would show.
    EXPECT_EQ(even.midpoint, 47.5);
    EXPECT_EQ(plain.sequence, 4);
    EXPECT_EQ(plain.symmetry, resp::Symmetry::None);
    ASSERT_EQ(plain.num.size(), 285u);
    EXPECT_EQ(plain.num[200], whole.stages[3].num[200]);  // the first of the second blockette
    EXPECT_EQ(plain.num[284], whole.stages[3].num[284]);
    expect_same_channel(split, whole, "split over two B061");

    // Loaded: the same records, and the same value at 1 Hz, bit for bit.
    Response *a = nullptr, *b = nullptr;
    // From here the same two files go through the C interface, which reports a failure by its
    // return value and the log, so the log is printed when a load fails.
    ASSERT_EQ(get_response((kData + "RESP.fir_split_over_two_b061").c_str(), &a), RESPONSE_OK) << take_log();
    ASSERT_EQ(get_response((kData + "RESP.BW.FURT..EHZ").c_str(), &b), RESPONSE_OK) << take_log();
    ASSERT_EQ(a->ngroups, 4);
    // The kind of a group decides what its pvt points to. These two checks must hold before the
    // casts below, and so they end the test if they do not.
    ASSERT_EQ(a->groups[2].id, RESPONSE_FIR);
    ASSERT_EQ(a->groups[3].id, RESPONSE_FIR);
    EXPECT_EQ(static_cast<const Fir *>(a->groups[2].pvt)->nnum, 96);
    EXPECT_EQ(static_cast<const Fir *>(a->groups[3].pvt)->nnum, 285);
    // Names and lines are left out since the two files differ in both by design. The remaining
    // fields have to agree.
    EXPECT_EQ(reftest::record_differences(*a, *b, {.names = false, .lines = false}), "");
    // The angular frequency of 1 Hz in radians per second, the form eval_response takes it in.
    const double w = 2 * 3.141592653589793;
    double ra = 0, ia = 0, rb = 0, ib = 0;
    ASSERT_EQ(eval_response(w, a, &ra, &ia), RESPONSE_OK) << take_log();
    ASSERT_EQ(eval_response(w, b, &rb, &ib), RESPONSE_OK) << take_log();
    // Exact equality is right here, since equal records go through the same arithmetic at the same
    // frequency. A difference in the last bit would mean that the records are not equal after all.
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(ia, ib);
    // Two responses that are both zero would be equal as well. This lower bound makes sure that a
    // real value was compared.
    EXPECT_GT(std::hypot(ra, ia), 1e8);  // about the 6.7e8 stated at 2 Hz
}

TEST(RespFiles, GainsDecimationsAndLists) {
    // Four B058 in stage 1: the last one counts (it agrees with stage 0).
    const Channel g = file_channel("RESP.multiple_gain_blockettes");
    ASSERT_EQ(g.stages.size(), 1u);
    // The frequency is checked along with the value, so that the two are seen to come from the
    // same blockette and not from a mix of several.
    EXPECT_EQ(g.stages[0].gain, 0.5);
    EXPECT_EQ(g.stages[0].gain_frequency, 0.1);
    EXPECT_EQ(g.sensitivity, 0.5);

    // A stage holding only a B057: the one-tap FIR with that decimation.
    const Channel d = file_channel("RESP.decimation_without_gain");
    ASSERT_EQ(d.stages.size(), 1u);
    const Stage &f = d.stages[0];
    EXPECT_EQ(f.kind, Kind::FIR);
    EXPECT_EQ(f.num, std::vector<double>{1.0});
    EXPECT_EQ(f.samplerate, 1000);
    EXPECT_EQ(f.dec_factor, 5);
    EXPECT_EQ(f.delay, 0.245);
    EXPECT_EQ(f.correction, 0.245);
    // A single tap is its own centre, (1 - 1) / 2 = 0. The correction rule would give 0.245 * 1000
    // = 245 samples.
    EXPECT_EQ(f.midpoint, 0);
    // No gain was given, so the flag is false and the value is the neutral 1. Code that multiplies
    // gains needs no special case, while the flag still tells a stated gain of 1 from none.
    EXPECT_FALSE(f.has_gain);
    EXPECT_EQ(f.gain, 1);

    // B055 response list, tab separated, no index column.
    const Channel a = file_channel("RESP.IM.ATTU..BHE", at(code("IM", "ATTU", "", "BHE"), "1998-03-01"));
    ASSERT_EQ(a.stages.size(), 1u);
    const Stage &l = a.stages[0];
    EXPECT_EQ(l.kind, Kind::FAP);
    // Each row fills one entry in each of several parallel lists, so these must be equally long
    // for an index to mean the same row in all of them. An index column taken for the frequency
    // would shift the values checked next.
    ASSERT_EQ(l.freqs.size(), 84u);
    EXPECT_EQ(l.amps.size(), 84u);
    EXPECT_EQ(l.phase_errors.size(), 84u);
    EXPECT_EQ(l.freqs[0], 0.01);
    EXPECT_EQ(l.amps[0], 1.49493e-3);
    EXPECT_EQ(l.phases[0], -133);
    EXPECT_EQ(l.input_units, "NM");
    EXPECT_EQ(l.output_units, "COUNTS");
    EXPECT_FALSE(l.has_gain);
    // The sensitivity belongs to the channel and is not copied into the stage, which has no gain
    // of its own.
    EXPECT_EQ(a.sensitivity, 0.005);
}

// ---------------------------------------------------------------- grammar

// Spellings and layouts that must read exactly like the plain fixture.
TEST(RespGrammar, VariantsReadLikeThePlainForm) {
    // The plain fixture is read once and serves as the yardstick. Its own shape is checked first,
    // because two equally wrong results would otherwise compare as equal.
    const Channel base = text_channel(kEpoch);
    ASSERT_EQ(kinds(base), "PAZ FIR FIR");
    EXPECT_EQ(base.stages[2].midpoint, 1.0);  // 0.01 s correction at 100 Hz
    struct Case {
        const char *what;
        std::string text;
    };
    // Each text is kEpoch with a change that must not matter. The tags decide what a line is, so
    // labels may differ. Blockettes are gathered by stage number, so their order across stages,
    // and of filter, decimation and gain within one, is free. Rows may lack their index column if
    // the whole list does. The split FIR announces 2 numerators, then 1 in a second B054 whose row
    // goes on at index 2, and together they give the three taps again.
    const Case cases[] = {
        {"CR LF line ends", replace_all(kEpoch, "\n", "\r\n")},
        {"tabs for blanks", replace_all(replace_all(kEpoch, "    ", "\t"), "  ", "\t")},
        {"indented lines", replace_all(kEpoch, "\nB0", "\n  B0")},
        {"comments and blank lines", replace_all(kEpoch, "B058F03", "#\t\t+  box  +\n\nB058F03")},
        {"no final newline", kEpoch.substr(0, kEpoch.size() - 1)},
        {"labels differ", replace_all(replace_all(kEpoch, "Gain:", "Sensitivity:"), "Number of numerators:",
                                      "Number of Coefficients:")},
        {"list lines without index",
         replace_all(replace_all(replace_all(replace_all(replace_all(kEpoch, "B054F08-09    0", "B054F08-09"),
                                                         "B054F08-09    1", "B054F08-09"),
                                             "B054F08-09    2", "B054F08-09"),
                                 "B053F15-18    0", "B053F15-18"),
                     "B053F15-18    1", "B053F15-18")},
        {"signs and zero padding", replace(replace(kEpoch, "factor:                     2", "factor:  00002"),
                                           "2.061680E+03", "+2.061680E+03")},
        {"lower-case codes", replace(kEpoch, "A [Laplace", "a [Laplace")},
        {"gain before filter", kHeader + kPaz.substr(kPaz.find("B058F03")) + kPaz.substr(0, kPaz.find("B058F03")) +
                                   kDigitizer + kFir + kStage0},
        {"decimation before filter", kHeader + kPaz + kDigitizer + kFirDec + kFirGain + kFirCoefs + kStage0},
        {"stages out of order", kHeader + kStage0 + kFir + kPaz + kDigitizer},
        {"stage blockettes interleaved", kHeader + kFirCoefs + kPaz + kFirGain + kDigitizer + kFirDec + kStage0},
        {"a FIR split in two blockettes",
         replace(replace(kEpoch, "numerators:                  3", "numerators:                  2"),
                 "B054F08-09    1  5.000000E-01  0.000000E+00\n",
                 "B054F08-09    1  5.000000E-01  0.000000E+00\n"
                 "B054F03     Transfer function type:                D\n"
                 "B054F04     Stage sequence number:                 3\n"
                 "B054F05     Response in units lookup:              COUNTS\n"
                 "B054F06     Response out units lookup:             COUNTS\n"
                 "B054F07     Number of numerators:                  1\n"
                 "B054F10     Number of denominators:                0\n")},
        {"other header fields", replace(kEpoch, "B052F22", "B052F08     Response in units lookup:  M/S\nB052F22")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReadResult rr;
        // An Error thrown out of the loop would end the test at the first bad case. Caught here,
        // it is recorded with its text and the remaining cases still run.
        try {
            rr = read_text(c.text);
        } catch (const resp::Error &e) {
            ADD_FAILURE() << e.what() << "\n" << c.text;
            continue;
        }
        ASSERT_EQ(rr.matched.size(), 1u);
        expect_same_channel(rr.matched[0], base, c.what);
    }
}

// The B050/B052 header: location spellings, open ends, times.
// Several B058 in one stage: the last in file order counts (as in
// RESP.multiple_gain_blockettes above), however many blockettes the epoch
// has.  The reader groups them by a stable sort on the stage number; here
// are 18 blockettes, more than the 16 that libstdc++'s std::sort orders by
// insertion (which keeps file order too), and with its std::sort this
// epoch's stage 1 comes out reordered, so it would take another gain.
TEST(RespGrammar, TheLastOfSeveralGainsCountsInALongEpoch) {
    // The fixture's own gain blockette, from its first line to the end of kPaz. The others are put
    // in front of it, so it stays the last of its stage.
    const std::string last_gain = kPaz.substr(kPaz.find("B058F03"));
    // Builds a complete B058 of stage 1, with the calibration count that the reader requires at
    // its end.
    auto gain = [](const char *value, const char *hz) {
        return std::string("B058F03     Stage sequence number:                 1\n"
                           "B058F04     Gain:                                  ") + value + "\n"
               "B058F05     Frequency of gain:                     " + hz + " HZ\n"
               "B058F06     Number of calibrations:                0\n";
    };
    // Each of the three has a value unlike the fixture's 2061.68, so whichever one were taken by
    // mistake, the gain would show it.
    const std::string earlier = gain("1.111000E+03", "2.000000E-02") + gain("2.222000E+03", "1.000000E+00") +
                                gain("3.333000E+03", "5.000000E-01");
    // The stage number stands in all three blockettes of kFir, hence replace_all for it, while the
    // sample rate occurs once. A number changed in some of them would tear the stage apart.
    auto fir = [](int stage, const char *rate) {
        return replace(replace_all(kFir, "Stage sequence number:                 3",
                                   "Stage sequence number:                 " + std::to_string(stage)),
                       "Input sample rate:                     1.000000E+02",
                       std::string("Input sample rate:                     ") + rate);
    };
    // The rates continue the chain of decimations by 2: stage 3 takes 100 Hz, stage 4 takes 50 and
    // stage 5 takes 25.
    const std::string rest = kDigitizer + kFir + fir(4, "5.000000E+01") + fir(5, "2.500000E+01") + kStage0;
    const std::string many = kHeader + replace(kPaz, last_gain, earlier + last_gain) + rest;
    // Each blockette of the fixtures has one stage number line, so counting those counts
    // blockettes: 5 in stage 1 (the PAZ and four gains), 3 in the digitizer, 9 in three FIR stages
    // and 1 in stage 0.
    std::size_t blockettes = 0;
    for (std::size_t p = 0; (p = many.find("Stage sequence number:", p)) != std::string::npos; ++p) ++blockettes;
    // Keeps the test meaningful. If the fixtures shrank to 16 blockettes or fewer, an unstable
    // sort could also leave them in file order and the check of the gain would prove little.
    ASSERT_EQ(blockettes, 18u);

    const Channel c = text_channel(many);
    ASSERT_EQ(kinds(c), "PAZ FIR FIR FIR FIR");
    EXPECT_TRUE(c.stages[0].has_gain);
    EXPECT_EQ(c.stages[0].gain, 2061.68);  // the last B058 of stage 1
    EXPECT_EQ(c.stages[0].gain_frequency, 0.02);
    // The same channel as without the earlier gains.
    expect_same_channel(c, text_channel(kHeader + kPaz + rest), "earlier gains of stage 1");
}

TEST(RespGrammar, EpochHeaders) {
    struct Case {
        const char *loc, *start, *end;
        const char *want_loc, *want_start, *want_end;
    };
    // Dates are given by day of the year: 2001,032 is the first of February (31 days of January
    // and one more), 2000,366 the last day of a leap year, and 2016,275 the first of October, one
    // day later than in a common year. Two question marks, two dashes and nothing at all mean the
    // empty location. An end in the year 2599 counts as open, like a missing one.
    const Case cases[] = {
        {"??", "2001,001", "No Ending Time", "", "2001-01-01T00:00:00", "open"},
        {"--", "2001,032,12", "no ending time", "", "2001-02-01T12:00:00", "open"},
        {"", "2001,032,12:30", "null", "", "2001-02-01T12:30:00", "open"},
        {"00", "1997,014,00:08:00.0000", "2599,365,23:59:59.0000", "00", "1997-01-14T00:08:00", "open"},
        {"10", "2000,366,23:59:59", "", "10", "2000-12-31T23:59:59", "open"},
        {"EP", "2016,275", "2016,276,01:02:03", "EP", "2016-10-01T00:00:00", "2016-10-02T01:02:03"},
    };
    for (const Case &c : cases) {
        std::string text = replace(replace(replace(kEpoch, "Location:    ??", std::string("Location:    ") + c.loc),
                                           "2001,001", c.start),
                                   "No Ending Time", c.end);
        // The header comes first in the text, so 300 characters are enough to show the edited
        // values in a failure.
        SCOPED_TRACE(text.substr(0, 300));
        const Channel ch = text_channel(text);
        EXPECT_EQ(ch.loc, c.want_loc);
        EXPECT_EQ(resp::format_time(ch.start), c.want_start);
        EXPECT_EQ(resp::format_time(ch.end), c.want_end);
    }
    // No start at all, no location line at all.
    std::string bare = kEpoch;
    // Erasing from one tag up to the next takes out a whole line with its newline. The positions
    // are looked up again for the second cut, since the first one has moved what follows it.
    bare.erase(bare.find("B052F22"), bare.find("B052F23") - bare.find("B052F22"));
    bare.erase(bare.find("B052F03"), bare.find("B052F04") - bare.find("B052F03"));
    const Channel b = text_channel(bare);
    // Without a start line the epoch has the special value kNoStart, and a missing location line
    // gives the same empty code as two question marks.
    EXPECT_EQ(b.start, resp::kNoStart);
    EXPECT_EQ(b.loc, "");
}

TEST(RespGrammar, SelectionConvertsOnlyTheEpochsAskedFor) {
    // Three epochs: the middle one is broken.
    const std::string second = replace(replace(kEpoch, "2001,001", "2002,001"), "No Ending Time", "2003,001");
    const std::string broken = replace(replace(kEpoch, "STA", "BAD"), "86083", "8608x");
    const std::string text = replace(kEpoch, "No Ending Time", "2002,001") + broken + second;
    ReadResult rr = read_text(text, code("XX", "STA", "", "BHZ"));
    // Candidates are the epochs found in the text, whether selected or not, and matched holds
    // those converted. The broken epoch may therefore appear in the first list without causing an
    // error.
    EXPECT_EQ(rr.candidates.size(), 3u);
    ASSERT_EQ(rr.matched.size(), 2u);
    EXPECT_EQ(resp::format_time(rr.matched[1].start), "2002-01-01T00:00:00");
    // The line count runs from the start of the text and not of the epoch: this last epoch has 60
    // lines of its own, and the value is 180 for the three.
    EXPECT_EQ(rr.matched[1].lines, static_cast<int>(std::count(text.begin(), text.end(), '\n')));
    rr = read_text(text, at(code("XX", "STA", "", "BHZ"), "2002-06-01"));
    EXPECT_EQ(rr.matched.size(), 1u);
    // The header of an epoch that is not selected is still read, so its codes and start are known.
    // Its start equals the first epoch's because the edit changed the station and A0 alone.
    EXPECT_EQ(rr.candidates[1].sta, "BAD");
    EXPECT_EQ(rr.candidates[1].start, rr.candidates[0].start);
    // The broken one, asked for, fails and says where.
    EXPECT_EQ(read_error(read_text, text, code("XX", "BAD", "", "BHZ")),
              "t.resp:71:52: XX.BAD..BHZ stage 1: B053F07: expected a number, found \"8608x\"");
    // A junk date in an epoch nobody asked for does not matter either.
    const std::string junk_date = replace(kEpoch, "2001,001", "2001-Jan");
    // The date is unreadable in the first epoch while the second is asked for, so the error has to
    // wait until it is known that the epoch is wanted.
    EXPECT_EQ(read_text(junk_date + replace(second, "STA", "OTH"), code("XX", "OTH", "", "BHZ")).matched.size(), 1u);
    EXPECT_NE(read_error(read_text, junk_date).find("t.resp:5:26: XX.STA..BHZ: B052F22: expected a time"), std::string::npos)
        << read_error(read_text, junk_date);
}

TEST(RespGrammar, GainOnlyAndAnalogCoefficientStages) {
    // A lone B058 is a gain-only analog stage.
    const std::string gain2 = "B058F03     Stage sequence number:                 2\n"
                              "B058F04     Gain:                                  3.2E+01\n"
                              "B058F05     Frequency of gain:                     1.0 HZ\n"
                              "B058F06     Number of calibrations:                0\n";
    // The text ends after the two analog stages, without a B058 of stage 0. The sensitivity is
    // then absent and is not made up from the gains.
    Channel c = text_channel(kHeader + kPaz + gain2);
    ASSERT_EQ(kinds(c), "PAZ PAZ");
    // With no poles or zeros and a normalization of 1, the stage is flat at every frequency and
    // contributes just its gain of 32. The kind PAZ lets it take the same path as other analog
    // stages.
    EXPECT_TRUE(c.stages[1].poles.empty() && c.stages[1].zeros.empty());
    EXPECT_EQ(c.stages[1].normalization, 1);
    EXPECT_EQ(c.stages[1].frequency, 1);
    EXPECT_EQ(c.stages[1].gain, 32);
    EXPECT_FALSE(c.has_sensitivity);
    // Analog coefficients with one numerator: a constant.
    const std::string analog = replace(replace(kFirCoefs, "D\n", "A\n"), "numerators:                  3",
                                       "numerators:                  1");
    // Cut before the second row, which leaves one row to match the count of 1. The stage is later
    // joined with a gain but no decimation.
    const std::string one = analog.substr(0, analog.find("B054F08-09    1"));
    c = text_channel(kHeader + kPaz + one + kFirGain);
    ASSERT_EQ(kinds(c), "PAZ PAZ");
    // The single numerator of 0.25 becomes the normalization of an empty PAZ, and the coefficient
    // list is left empty. Keeping it in both places would count the constant twice.
    EXPECT_EQ(c.stages[1].normalization, 0.25);
    EXPECT_TRUE(c.stages[1].num.empty());
    // ... with several: not supported.
    EXPECT_NE(read_error(read_text, kHeader + kPaz + replace(kFirCoefs, "D\n", "B\n") + kFirGain)
                  .find("XX.STA..BHZ stage 3: B054: analog coefficients (type B) with denominators or several "
                        "numerators are not supported"),
              std::string::npos);
}

// ---------------------------------------------------------------- hostile

TEST(RespHostile, MalformedInputFailsClearly) {
    // The exact count line of the fixture. Several cases take it out to see which fault is named
    // when the count of zeros is gone.
    const std::string zeros = "B053F09     Number of zeroes:                      1\n";
    struct Case {
        const char *what;
        std::string text;
        // A part of the expected message. Entries that begin with "t.resp:" also fix the position;
        // the others leave it open.
        const char *error;
    };
    // Counts are compared with the rows that follow: 2147483647 poles against two rows fail by
    // message, and 99999999999 is no count, as it exceeds an int. 1e999 exceeds a double and is
    // refused. In the binary case the length of 11 is needed because a plain literal would end at
    // its first zero byte, and "\x7f" is a literal of its own because the E of ELF would be read
    // as a further hex digit. A fault of a whole blockette gives the line where it starts, without
    // a column.
    const Case cases[] = {
        {"truncated tag", replace(kEpoch, "B053F07     A0", "B053F"), "t.resp:11:1: XX.STA..BHZ: expected a RESP line"},
        {"truncated value", replace(kEpoch, "86083", ""), "stage 1: B053F07: expected a number, found nothing"},
        {"truncated list line", replace(kEpoch, "-2.271210E+01  2.710650E+01  0.000000E+00  0.000000E+00", "-2.27"),
         "t.resp:17:17: XX.STA..BHZ stage 1: B053F15-18: expected 4 values, found 2"},
        {"huge count, two lines", replace(kEpoch, "poles:                       2", "poles: 2147483647"),
         "t.resp:14:30: XX.STA..BHZ stage 1: B053F14: 2147483647 poles announced, 2 B053F15-18 lines follow"},
        {"count beyond int", replace(kEpoch, "poles:                       2", "poles: 99999999999"),
         "B053F14: expected a count (0 or more), found \"99999999999\""},
        {"negative count", replace(kEpoch, "numerators:                  3", "numerators: -3"),
         "stage 3: B054F07: expected a count (0 or more), found \"-3\""},
        {"count too small", replace(kEpoch, "numerators:                  3", "numerators: 2"),
         "stage 3: B054F07: 2 numerators announced, 3 B054F08-09 lines follow"},
        {"list line with too many values", replace(kEpoch, "0  2.500000E-01  0.000000E+00", "0 1 2.5E-01 0.0"),
         "B054F08-09: expected 2 values, found more: \"0.0\""},
        {"bad index column", replace(kEpoch, "B054F08-09    0", "B054F08-09    x"),
         "B054F08-09: expected an index, found \"x\""},
        {"wrong field range", replace(kEpoch, "B053F15-18    0", "B053F15-17    0"),
         "B053F15-17: expected B053F15-18"},
        {"garbage number", replace(kEpoch, "2.061680E+03", "2.06.1680E+03"),
         "stage 1: B058F04: expected a number, found \"2.06.1680E+03\""},
        {"infinite number", replace(kEpoch, "2.061680E+03", "1e999"), "B058F04: expected a number, found \"1e999\""},
        {"no stage number", replace(kEpoch, "B053F04     Stage sequence number:                 1\n", ""),
         "t.resp:7: XX.STA..BHZ: B053: no stage sequence number (B053F04)"},
        {"bad stage number", replace(kEpoch, "B054F04     Stage sequence number:                 3", "B054F04 -3"),
         "B054F04: expected a stage number (0 or more)"},
        {"binary junk after the header", kHeader + std::string("\x7f" "ELF\x02\x01\x01\0\0\0\n", 11) + kBody,
         "t.resp:7:1: XX.STA..BHZ: expected a RESP line \"BnnnFnn ...\", "
         "found \"\\x7fELF\\x02\\x01\\x01\\x00\\x00\\x00\""},
        {"unknown transfer type", replace(kEpoch, "A [Laplace", "C [Composite"),
         "B053F03: expected A, B or D, found \"C\""},
        {"unknown symmetry", kHeader + "B061F03  Stage: 1\nB061F05  Symmetry: Q\n",
         "stage 1: B061F05: expected A, B or C, found \"Q\""},
        {"no type", replace(kEpoch, kPaz.substr(0, kPaz.find("B053F04")), ""),
         "stage 1: B053: no transfer function type (B053F03)"},
        {"negative sample rate", replace(kEpoch, "1.000000E+02\nB057F05     Decimation factor:                     2",
                                         "-1\nB057F05     Decimation factor:                     2"),
         "stage 3: B057F04: expected a sample rate of 0 or more, found \"-1\""},
        {"zero decimation factor", replace(kEpoch, "factor:                     2", "factor: 0"),
         "stage 3: B057F05: expected a decimation factor of 1 or more"},
        {"two decimations", replace(kEpoch, kFirGain, kFirDec + kFirGain),
         "stage 3: B057: a second decimation blockette in one stage"},
        {"two kinds of filter",
         kHeader + kPaz + replace(kFirCoefs, "number:                 3", "number:                 1"),
         "stage 1: B054: a stage holds one kind of filter, but this one follows a B053"},
        {"filter in stage 0", replace(kEpoch, "B054F04     Stage sequence number:                 3",
                                      "B054F04     Stage sequence number:                 0"),
         "stage 0: B054: a filter in stage 0"},
        {"list not monotonic",
         kHeader + "B055F03  Stage: 1\nB055F06  Rows: 3\nB055F07-11 1 1 0 0 0\nB055F07-11 2 1 0 0 0\nB055F07-11 "
                   "1.5 1 0 0 0\n",
         "t.resp:11:1: XX.STA..BHZ stage 1: B055F07-11: frequencies must be strictly increasing or decreasing"},
        {"repeated list frequency",
         kHeader + "B055F03  Stage: 1\nB055F06  Rows: 2\nB055F07-11 1 1 0 0 0\nB055F07-11 1 1 0 0 0\n",
         "frequencies must be strictly increasing or decreasing"},
        {"dictionary blockette without a reference", kHeader + "B048F05  Sensitivity: 1\nB048F06  Frequency: 1\n",
         "t.resp:7:1: XX.STA..BHZ: B048F05: dictionary blockette outside a response reference"},
        {"unknown blockette", replace(kEpoch, "B058F06     Number of calibrations:                0\n", "B099F01 x\n"),
         "blockette 99 is not a response blockette this reader knows"},
        {"data before any header", "B053F03  Type: A\n" + kEpoch,
         "t.resp:1:1: B053F03 before the first channel header (B050F03 station)"},
        {"header only", kHeader, "t.resp:1: XX.STA..BHZ: no response stages in the channel epoch"},
        {"only a sensitivity", kHeader + kStage0, "no response stages in the channel epoch"},
        {"bad start time", replace(kEpoch, "2001,001", "2001,400"),
         "B052F22: expected a time YYYY,DDD[,HH:MM:SS], found \"2001,400\""},
        {"zeros without a count", replace(kEpoch, zeros, ""),
         "stage 1: B053: zeros listed without their count (B053F09)"},
        {"numerators without a count",
         replace(kEpoch, "B054F07     Number of numerators:                  3\n", ""),
         "stage 3: B054: numerators listed without their count (B054F07)"},
        // Of several faults in a blockette's lists: lines without their
        // count first, then a count missing, then a count that differs.
        {"poles without a count, and no zeros nor their count",
         replace(replace(replace(kEpoch, zeros, ""), "B053F10-13    0  0.000000E+00  0.000000E+00  0.000000E+00  "
                                                     "0.000000E+00\n", ""),
                 "B053F14     Number of poles:                       2\n", ""),
         "stage 1: B053: poles listed without their count (B053F14)"},
        {"no count of zeros, and a count of poles that differs",
         replace(replace(replace(kEpoch, zeros, ""), "B053F10-13    0  0.000000E+00  0.000000E+00  0.000000E+00  "
                                                     "0.000000E+00\n", ""),
                 "poles:                       2", "poles:                       3"),
         "stage 1: B053: no number of zeros (B053F09)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The message of the error that the read ends with. The search below is for a part of it,
        // and the full text is printed when that part is not found.
        const std::string e = read_error(read_text, c.text);
        EXPECT_NE(e.find(c.error), std::string::npos) << "error: " << e;
    }
}

// A file cut short ends inside a blockette: the blockette lacks the fields
// that follow the cut, its rows, or the dictionary blockettes its reference
// announces.  Each case cuts the file (or one blockette) where the
// comment says and names the field the message must name.
TEST(RespHostile, BlockettesCutShortFail) {
    // kEpoch up to (not including) the first line that starts with `line`.
    auto before = [](const std::string &line) { return kEpoch.substr(0, kEpoch.find(line)); };
    // Announces two dictionary blockettes for stage 1. b043 and b048 below are such a pair, so the
    // three together make a complete stage, and leaving out any piece breaks the promise.
    const std::string ref = "B060F03     Number of Stages:     1\n"
                            "B060F04     Stage number:         1\n"
                            "B060F05     Number of Responses:  2\n";
    // A complete dictionary PAZ without zeros or poles. Its two counts of 0 are still needed: a
    // blockette that ends before a count is taken as cut, not as an empty list.
    const std::string b043 = "B043F05     Response type:                         A\n"
                             "B043F06     Response in units lookup:              M/S\n"
                             "B043F07     Response out units lookup:             V\n"
                             "B043F08     A0 normalization factor:               1\n"
                             "B043F09     Normalization frequency:               1\n"
                             "B043F10     Number of zeroes:                      0\n"
                             "B043F15     Number of poles:                       0\n";
    // The dictionary form of a gain. The calibration count closes it, so without that line the
    // blockette is known to be cut short.
    const std::string b048 = "B048F05     Sensitivity:                           2.0E+03\n"
                             "B048F06     Frequency of sensitivity:              1.0\n"
                             "B048F07     Number of calibrations:                0\n";
    // Stops before the coefficient count B061F08, with all that comes before it in place, so the
    // count is the first thing the reader can find wanting.
    const std::string fir = "B061F03     Stage sequence number:                 1\n"
                            "B061F05     Symmetry Code:                         A\n"
                            "B061F06     Response in units lookup:              COUNTS\n"
                            "B061F07     Response out units lookup:             COUNTS\n";
    // Stops before the coefficient count B062F14 in the same way.
    const std::string poly = "B062F03     Transfer function type:                P\n"
                             "B062F04     Stage sequence number:                 1\n"
                             "B062F05     Response in units lookup:              C\n"
                             "B062F06     Response out units lookup:             V\n"
                             "B062F07     Polynomial Approximation Type:         M\n";
    struct Case {
        const char *what;
        std::string text;
        const char *error;
    };
    const Case cases[] = {
        {"B053 before its counts", before("B053F09"),
         "t.resp:7: XX.STA..BHZ stage 1: B053: no number of zeros (B053F09); the blockette ends at line 12"},
        {"B053 before its pole count", before("B053F14"), "stage 1: B053: no number of poles (B053F14)"},
        {"B053 before A0", before("B053F07"), "stage 1: B053: no A0 normalization factor (B053F07)"},
        {"B053 before a row", before("B053F15-18    1"), "B053F14: 2 poles announced, 1 B053F15-18 lines follow"},
        {"B054 of three fields", before("B054F06     Response out units lookup:             COUNTS - Digital"),
         "t.resp:22: XX.STA..BHZ stage 2: B054: no number of numerators (B054F07); the blockette ends at line 24"},
        {"B054 before its denominator count", before("B054F10"),
         "stage 2: B054: no number of denominators (B054F10)"},
        {"B057 before its delay", before("B057F07"), "stage 2: B057: no estimated delay (B057F07)"},
        {"B057 before its correction", before("B057F08"), "stage 2: B057: no correction applied (B057F08)"},
        {"B058 before its calibrations", before("B058F06"),
         "t.resp:18: XX.STA..BHZ stage 1: B058: no number of calibrations (B058F06); the blockette ends at line 20"},
        {"stage 0 before its calibrations", kEpoch.substr(0, kEpoch.rfind("B058F06")),
         "stage 0: B058: no number of calibrations (B058F06)"},
        {"B058 with fewer calibrations than announced",
         replace(kEpoch, "B058F06     Number of calibrations:                0\n",
                 "B058F06     Number of calibrations:                2\nB058F07-09  0 1.0 1.0 2000,001\n"),
         "t.resp:21:52: XX.STA..BHZ stage 1: B058F06: 2 calibrations announced, 1 B058F07-09 lines follow"},
        {"B061 before its count", kHeader + fir, "stage 1: B061: no number of coefficients (B061F08)"},
        {"B055 before its count", kHeader + "B055F03  Stage: 1\nB055F04  In: M/S\nB055F05  Out: V\n",
         "stage 1: B055: no number of rows (B055F06)"},
        {"B062 before its count", kHeader + poly, "stage 1: B062: no number of coefficients (B062F14)"},
        {"last row cut in its value, read as one without the index",
         replace(kEpoch, "B054F08-09    2  2.000000E-01  0.000000E+00", "B054F08-09    2  2.00"),
         "t.resp:46:18: XX.STA..BHZ stage 3: B054F08-09: expected an index and 2 values as on line 44, found 2 values"},
        {"reference before its second dictionary blockette", kHeader + ref + b043,
         "t.resp:7: XX.STA..BHZ stage 1: B060: 2 responses announced (B060F05), 1 dictionary blockettes follow"},
        {"reference before its count", kHeader + ref.substr(0, ref.find("B060F05")) + b043 + b048,
         "stage 1: B060: no number of responses (B060F05)"},
        {"dictionary B043 before its pole count", kHeader + ref + b043.substr(0, b043.find("B043F15")) + b048,
         "stage 1: B043: no number of poles (B043F15)"},
        {"dictionary B048 before its calibrations", kHeader + ref + b043 + b048.substr(0, b048.find("B048F07")),
         "stage 1: B048: no number of calibrations (B048F07)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string e = read_error(read_text, c.text);
        // The wanted part and the text are printed too, because many texts here are cut by a
        // search and cannot be read off the table.
        EXPECT_NE(e.find(c.error), std::string::npos) << "error: " << e << "\nwanted: " << c.error << "\n" << c.text;
    }
    // The whole reference with its two dictionary blockettes loads.
    EXPECT_EQ(kinds(text_channel(kHeader + ref + b043 + b048)), "PAZ");
}

// A long hostile tail after a valid epoch nobody selects costs a scan.
TEST(RespHostile, RejectedEpochsAreNotParsed) {
    // One MiB, large enough that parsing it in full would be noticed.
    std::string junk(1 << 20, '\0');
    // Gives bytes from 1 to 251, so there is no zero byte but a newline turns up once in each 251,
    // which breaks the junk into many lines. Neighbouring bytes differ by 138 modulo 251, so "B0"
    // cannot occur and no header starts inside the junk.
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) % 251 + 1);
    // The newline before the last epoch puts its first tag at the start of a line, so it is found
    // as a header and ends the junk epoch.
    const std::string text = kEpoch + replace(kHeader, "STA", "OTH") + junk + "\n" + kEpoch;
    ReadResult rr = read_text(text, code("XX", "STA", "", "BHZ"));
    // The last epoch is found behind the junk: three candidates, of which the two of station STA
    // match.
    EXPECT_EQ(rr.candidates.size(), 3u);
    EXPECT_EQ(rr.matched.size(), 2u);
    EXPECT_NE(read_error(read_text, text, code("XX", "OTH", "", "BHZ")).find("expected a RESP line"), std::string::npos);
}

// An epoch nobody asked for that the file ends inside, on a line without
// its newline, is skipped like any other.
TEST(RespHostile, AnUnterminatedLastLineInARejectedEpoch) {
    const std::string text = kEpoch + replace(kHeader, "STA", "OTH") + "B053F03     Transfer function type:  A";
    // One selector takes the complete epoch and passes over the cut one, the other matches
    // nothing, so both epochs are passed over. Finding no match is not an error at this level.
    for (const Selector &sel : {code("XX", "STA", "", "BHZ"), code("XX", "NONE", "", "BHZ")}) {
        ReadResult rr;
        EXPECT_NO_THROW(rr = read_text(text, sel)) << sel.sta;
        // The epoch at the end of the text is still listed, though its last line has no newline.
        EXPECT_EQ(rr.candidates.size(), 2u) << sel.sta;
    }
}

TEST(RespLoad, ErrorsReachTheLogWithTheFileName) {
    const std::string path = ::testing::TempDir() + "resp_bad_count";
    {
        // Binary mode keeps the newlines as they are. The braces around the stream close it, and
        // so write out its contents, before the file is loaded.
        std::ofstream out(path, std::ios::binary);
        out << replace(kEpoch, "poles:                       2", "poles: 3");
    }
    // Starts from an empty log, so that the first line looked at below belongs to this load.
    elog_clear();
    Response *r = nullptr;
    // The reader reports faults by an exception; the C interface has to turn it into a return
    // value and a log entry.
    EXPECT_EQ(get_response(path.c_str(), &r), RESPONSE_ERR);
    const std::string log = log_text();
    EXPECT_EQ(log.substr(0, log.find('\n')),
              path + ":14:30: XX.STA..BHZ stage 1: B053F14: 3 poles announced, 2 B053F15-18 lines follow");
    std::remove(path.c_str());
}

} // namespace

namespace {

// A file of many tiny epochs is refused once it holds more epochs than its
// size allows (one per 256 bytes past the first 1024), before their
// candidates and index take many times the file's size; an index of as
// many real epochs is far within it.  Every reader that finds several
// epochs in a file counts so: RESP, both StationXML parsers (with the same
// message), and SAC pole-zero blocks.
TEST(Resp, TinyEpochsAreRefusedByTheFilesSize) {
    const std::string xml_head = "<?xml version=\"1.0\"?>\n<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\">"
                                 "<Network code=\"XX\"><Station code=\"S\">\n";
    std::string resp, xml = xml_head, doc = xml_head, pz;
    for (int i = 0; i < 2000000; ++i) resp += "B050F03 S\n";
    for (int i = 0; i < 1000000; ++i) xml += "<Channel code=\"C\"/>\n";
    xml += "</Station></Network></FDSNStationXML>\n";
    // Small enough to be parsed as one document.
    for (int i = 0; i < 100000; ++i) doc += "<Channel code=\"C\" locationCode=\"00\"/>\n";
    doc += "</Station></Network></FDSNStationXML>\n";
    // Each block is one line of 8 bytes, so the number of the block is also its line.
    for (int i = 0; i < 40000; ++i) pz += "ZEROS 0\n";
    resp::ReadRequest index;
    index.index = true;
    struct Case {
        const char *what;
        // Wraps readers with different arguments in one call without any. The lambdas refer to the
        // texts above by reference, which is fine while the table is used inside this function.
        std::function<void()> read;
        std::size_t bytes;
        const char *at;
    } cases[] = {
        {"RESP, 2 million epochs of 10 bytes",
         [&] {
             resp::ReadRequest req;
             req.index = true;
             resp::read_resp(resp::Source{"tiny", resp}, req);
         },
         resp.size(), "tiny:79150: .S..: "},
        {"StationXML, a million channels of 20 bytes",
         [&] { resp::index_stationxml_stream("tiny", xml); }, xml.size(), "tiny:79152:1: "},
        {"StationXML document, 100,000 channels of 40 bytes",
         [&] { resp::read_stationxml(resp::Source{"tiny", doc}, index); }, doc.size(), "tiny:15871:1: "},
        {"StationXML streamed, the same", [&] { resp::index_stationxml_stream("tiny", doc); }, doc.size(),
         "tiny:15871:1: "},
        {"SAC pole-zero, 40,000 blocks of 8 bytes",
         [&] { resp::read_sacpz(resp::Source{"tiny", pz}, resp::Selector{}); }, pz.size(), "tiny:2275: "},
    };
    for (const Case &c : cases) {
        // Stays "read" if nothing is thrown, which cannot equal a message, so a reader that
        // accepts the file fails the comparison as well.
        std::string got = "read";
        try {
            c.read();
        } catch (const resp::Error &e) {
            got = e.what();
        }
        // The limit depends on the size of the whole file, not on the bytes read so far, so the
        // message is built from the full size.
        const std::string want = c.at + resp::too_many_epochs(c.bytes);
        EXPECT_EQ(got, want) << c.what;
    }
}

} // namespace

namespace {

// An epoch of many tiny blockettes is refused once it holds more than its
// bytes allow (one per 32 bytes past the first 1024), at the first one too
// many, before their descriptions take several times its size: a load
// fails there, and a listing gives it as the epoch's fault.
TEST(Resp, TinyBlockettesAreRefusedByTheEpochsSize) {
    // These are the six lines that head counts. The epoch needs a complete header so that nothing
    // is at fault before the blockettes are counted.
    std::string text = "B050F03 S\nB050F16 XX\nB052F03\nB052F04 BHZ\nB052F22 2000,001\nB052F23 No Ending Time\n";
    // Blockette i is one line, so it stands on line head + i of the text.
    const int head = 6;
    std::string want;
    for (int i = 1; i <= 20000; ++i) {
        const std::size_t k = static_cast<std::size_t>(i - 1);  // blockettes before this one
        if (want.empty() && k >= 1024 + text.size() / 32)
            want = "tiny:" + std::to_string(head + i) + ":1: XX.S..BHZ: more than " + std::to_string(k) +
                   " blockettes in the first " + std::to_string(text.size()) +
                   " bytes of the channel epoch (at most one per 32 bytes past the first 1024)";
        text += "B058F03 " + std::to_string(i) + "\n";
    }
    // Makes sure that the loop got as far as the limit. Otherwise an empty text would be compared
    // and the failure would say little.
    ASSERT_FALSE(want.empty());
    std::string loaded = "read";
    try {
        resp::read_resp(resp::Source{"tiny", text}, resp::Selector{});
    } catch (const resp::Error &e) {
        loaded = e.what();
    }
    EXPECT_EQ(loaded, want) << "a load";
    // A value unlike any message, so that an epoch that is not reported, or is reported with a
    // channel, fails the comparison below.
    std::string listed = "not listed";
    resp::ReadRequest req;
    // In a listing, a fault comes to this callback as an entry without a channel and with the
    // error text.
    req.listing = [&](resp::Listed &l) {
        if (!l.channel) listed = l.error;
    };
    // There is no try around this call on purpose: the fault of one epoch must not leave a listing
    // as an exception, and if it did the test would fail here.
    resp::read_resp(resp::Source{"tiny", text}, req);
    EXPECT_EQ(listed, want) << "a listing";
}

} // namespace
