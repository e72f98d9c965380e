// The channel gain rules: which stated gain holds where, checked against
// transfer functions computed here from first principles, on synthetic
// channels (JSON, through get_response) and on every real data file.
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "channel/rules.hpp"
#include "inventory.h"
#include "eval/gains.hpp"
#include "load/load.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "compare.hpp"
#include "ref_util.hpp"
#include "response.h"

namespace fs = std::filesystem;
using reftest::cplx;

namespace {

constexpr double kPi = std::numbers::pi;

// ---------------------------------------------------------------- transfer functions

using Roots = std::vector<cplx>;

// prod(x - z) / prod(x - p).
cplx rational(cplx x, const Roots &zeros, const Roots &poles) {
    // Both products start at 1, so an empty root list leaves its side of the fraction at 1, and a
    // stage with no roots at all gives 1 at every x. An x equal to a pole makes d zero, so callers
    // must keep off the poles.
    cplx n = 1, d = 1;
    for (cplx z : zeros) n *= x - z;
    for (cplx p : poles) d *= x - p;
    return n / d;
}

// Analog poles and zeros without A0: s = i 2 pi f, or s = i f for roots in Hz.
cplx analog(double f, const Roots &z, const Roots &p, bool hz = false) {
    // The unit of the roots decides x: at f = 1, roots in rad/s are measured from 6.283i and roots
    // in Hz from 1i. The roots themselves are not converted.
    return rational(cplx(0, hz ? f : 2 * kPi * f), z, p);
}

// Digital poles and zeros without A0: z = e^{i 2 pi f T}.
cplx digital(double f, const Roots &z, const Roots &p, double rate) {
    // The point moves round the unit circle with f, starting from z = 1 at 0 Hz. With a zero at
    // -1, a pole at 0.5 and 100 samples per second, 0 Hz gives 2 / 0.5 = 4, and 50 Hz lands on the
    // zero.
    return rational(std::polar(1.0, 2 * kPi * f / rate), z, p);
}

// sum b_k e^{-i w (k - m) T} / sum a_k e^{-i w k T} (no denominator: 1).
cplx coefficients(double f, const std::vector<double> &b, const std::vector<double> &a, double m, double rate) {
    // Phase step of one sample, in radians: 1 Hz at 100 samples per second gives 0.0628.
    const double th = 2 * kPi * f / rate;
    // An empty denominator must start at 1 because the loop over a then adds nothing. A given one
    // starts at 0 and supplies its own first term, so a[0] counts as written and is not taken to
    // be 1.
    cplx n = 0, d = a.empty() ? 1.0 : 0.0;
    // The midpoint m shifts the time origin of the numerator only. For taps 0.2, 0.57, 0.2 and m =
    // 1 the outer phases cancel, leaving the real value 0.57 + 0.4 cos(th); with m = 0 the same
    // taps carry a delay of one sample.
    for (std::size_t k = 0; k < b.size(); ++k) n += b[k] * std::polar(1.0, -th * (static_cast<double>(k) - m));
    for (std::size_t k = 0; k < a.size(); ++k) d += a[k] * std::polar(1.0, -th * static_cast<double>(k));
    return n / d;
}

// H scaled to magnitude g at fg.
std::function<cplx(double)> at_gain(std::function<cplx(double)> h, double g, double fg) {
    // Taken once, when the function is built. h(fg) must not be zero, or every later value is
    // divided by 0; cases where P vanishes at fg therefore use times() for what they expect.
    const double m = std::abs(h(fg));
    // Only the magnitude at fg is normalized: the phase of h stays, and a negative g turns the
    // result by half a cycle. The captures are copies, so the returned function outlives the
    // arguments.
    return [h, g, m](double f) { return g * h(f) / m; };
}

// A plain constant factor with no reference frequency, for stages whose A0 and gain hold as the
// file states them.
std::function<cplx(double)> times(std::function<cplx(double)> h, double k) {
    return [h, k](double f) { return k * h(f); };
}

// ---------------------------------------------------------------- synthetic channels

const char *const kPazRoots = R"("poles": [[-1, 1], [-1, -1], [-30, 0]], "zeros": [[0, 0]])";
// The same roots as kPazRoots, which puts them into the documents: change both together, or the
// expected values belong to another filter. The zero at the origin makes P vanish at 0 Hz, which
// the case of a gain stated at 0 Hz needs.
const Roots kPoles{{-1, 1}, {-1, -1}, {-30, 0}}, kZeros{{0, 0}};

// One document and what the library must make of its first stage. A case may hold further stages;
// expected, rule and kept still speak of the first alone.
struct GainCase {
    const char *name;
    std::string doc;                       // a response/1 document of one stage
    std::function<cplx(double)> expected;  // that stage's value at f (Hz)
    // Compared with gain_rule as a plain number. A vetoed rule is still reported here: the rule
    // chosen and the veto are checked separately.
    int rule;                              // the GainRule the library reports
    bool kept;                             // the rule is vetoed (it would divide by 0): the file's values
};

// The sensitivity text is pasted in front of "stages", so it must be empty or end with a comma.
// The stage text may hold several objects if it brings the separators between them.
std::string channel(const std::string &sensitivity, const std::string &stage) {
    return R"({"format": "response/1", )" + sensitivity + R"("stages": [)" + stage + "]}";
}

// Builds the table of cases in which the field's gain rules apply. A stated sensitivity brings
// those rules in by itself; the two cases without one must say "gain_rules": "field", or their
// stages would be evaluated as written.
std::vector<GainCase> gain_cases() {
    using std::string;
    // P alone, without A0 or gain. Each case then wraps it in times() where the file's values
    // hold, or in at_gain() where the gain fixes the magnitude.
    const auto paz = [](double f) { return analog(f, kZeros, kPoles); };
    const auto paz_hz = [](double f) { return analog(f, kZeros, kPoles, true); };
    // Puts the sensitivity frequency fs at 1 Hz. Whether a stage's A0 and gain frequencies agree
    // with it decides between the file's values and a rescaling.
    const string s1 = R"("sensitivity": 1000, "sensitivity_frequency": 1, )";
    // Puts fs at 0 Hz, so that an FIR gain stated at 0 Hz agrees with fs and the sum of the taps
    // comes into play.
    const string s0 = R"("sensitivity": 1, "sensitivity_frequency": 0, )";
    // The sums are 0.97, 1.01, 0.97 and 0. The first is divided out, the second is left as
    // written, the third is left because the stage states a symmetry, and the last cannot be
    // divided by.
    const std::vector<double> t97{0.2, 0.5, 0.27}, t101{0.3, 0.5, 0.21}, sym97{0.2, 0.57, 0.2}, t0{0.5, -0.5};
    // Always uses midpoint 0, so the documents paired with it must state "midpoint": 0. The
    // symmetric case has midpoint 1 and calls coefficients() directly.
    const auto fir = [](std::vector<double> b, std::vector<double> a, double rate) {
        return [b, a, rate](double f) { return coefficients(f, b, a, 0, rate); };
    };
    // A fragment without its braces, to be joined after a gain, so that one set of taps is tried
    // with the gain at 0 Hz and at 5 Hz.
    const string f97 = R"("numerator": [0.2, 0.5, 0.27], "midpoint": 0, "samplerate": 100)";
    // The numbers must match those the library stores in gain_rule, since the test compares them
    // as integers.
    constexpr int W = 0, G = 1, S = 2;  // AsWritten, AtGain, TapSum
    // In the first case |P(1 Hz)| is about 0.00519, so an A0 that made it 1 would be near 193. The
    // file says 5, yet its gain and A0 frequencies both equal fs, and the expected value is 5
    // times 1000 times P. In the second the gain moves to 0.2 Hz, A0 drops out, and the magnitude
    // there must be 1000.
    return {
        {"A0 wrong at fs: used as written",
         channel(s1, string(R"({"type": "PAZ", "gain": 1000, "gain_frequency": 1, "normalization": 5, "frequency": 1, )") +
                         kPazRoots + "}"),
         times(paz, 5 * 1000.0), W, false},
        {"gain frequency differs from the A0 frequency",
         channel(s1, string(R"({"type": "PAZ", "gain": 1000, "gain_frequency": 0.2, "normalization": 3, "frequency": 1, )") +
                         kPazRoots + "}"),
         at_gain(paz, 1000, 0.2), G, false},
        {"gain and A0 frequency differ from fs",
         channel(s1, string(R"({"type": "PAZ", "gain": 800, "gain_frequency": 0.5, "normalization": 3, "frequency": 0.5, )") +
                         kPazRoots + "}"),
         at_gain(paz, 800, 0.5), G, false},
        {"roots in Hz, A0 frequency differs from fs",
         channel(s1, string(R"({"type": "PAZ", "transfer": "Hz", "gain": 1000, "gain_frequency": 1, "normalization": 7, "frequency": 2, )") +
                         kPazRoots + "}"),
         at_gain(paz_hz, 1000, 1), G, false},
        {"negative gain keeps its sign",
         channel(s1, string(R"({"type": "PAZ", "gain": -1000, "gain_frequency": 0.2, "normalization": 3, "frequency": 1, )") +
                         kPazRoots + "}"),
         at_gain(paz, -1000, 0.2), G, false},
        {"a zero of P at fg: the file's values",
         channel(s1, string(R"({"type": "PAZ", "gain": 1000, "gain_frequency": 0, "normalization": 3, "frequency": 1, )") +
                         kPazRoots + "}"),
         times(paz, 3 * 1000.0), G, true},
        {"FIR taps sum to 0.97: divided by their sum",
         channel(s0, R"({"type": "FIR", "gain": 2, "gain_frequency": 0, )" + f97 + "}"),
         times(fir(t97, {}, 100), 2 / 0.97), S, false},
        {"FIR taps sum to 1.01: as written",
         channel(s0, R"({"type": "FIR", "gain": 2, "gain_frequency": 0, "numerator": [0.3, 0.5, 0.21], "midpoint": 0, "samplerate": 100})"),
         times(fir(t101, {}, 100), 2), W, false},
        {"FIR taps sum to 0 at fg = fs = 0: the file's values",
         channel(s0, R"({"type": "FIR", "gain": 2, "gain_frequency": 0, "numerator": [0.5, -0.5], "midpoint": 0, "samplerate": 100})"),
         times(fir(t0, {}, 100), 2), S, true},
        {"FIR taps sum to 0 at fg = 0, fs = 1: the file's values",
         channel(s1, R"({"type": "FIR", "gain": 2, "gain_frequency": 0, "numerator": [0.5, -0.5], "midpoint": 0, "samplerate": 100})"),
         times(fir(t0, {}, 100), 2), G, true},
        {"symmetric FIR whose taps sum to 0.97: as written",
         channel(s0, R"({"type": "FIR", "gain": 2, "gain_frequency": 0, "symmetry": "odd", "numerator": [0.2, 0.57, 0.2], "midpoint": 1, "samplerate": 100})"),
         [sym97](double f) { return 2.0 * coefficients(f, sym97, {}, 1, 100); }, W, false},
        {"FIR, gain at 5 Hz, fs = 1 Hz",
         channel(s1, R"({"type": "FIR", "gain": 3, "gain_frequency": 5, )" + f97 + "}"),
         at_gain(fir(t97, {}, 100), 3, 5), G, false},
        {"digital poles and zeros, unrelated A0",
         channel(s1, R"({"type": "IIR", "gain": 400000, "gain_frequency": 1, "normalization": 1, "frequency": 0, "samplerate": 100, "poles": [[0.5, 0]], "zeros": [[-1, 0]]})"),
         at_gain([](double f) { return digital(f, {{-1, 0}}, {{0.5, 0}}, 100); }, 4e5, 1), G, false},
        {"coefficients with denominators",
         channel(s1, R"({"type": "FIR", "gain": 2, "gain_frequency": 3, "numerator": [1, 0.5], "denominator": [1, -0.3], "midpoint": 0, "samplerate": 50})"),
         at_gain(fir({1, 0.5}, {1, -0.3}, 50), 2, 3), G, false},
        {"lone list without a gain: the sensitivity",
         channel(R"("sensitivity": 0.005, "sensitivity_frequency": 1, )",
                 R"({"type": "FAP", "frequencies": [0.1, 1, 10], "amplitudes": [1, 1, 0.5], "phases": [0, -10, -45]})"),
         [](double f) {
             // Picks the row of the table, and is right only at 0.1, 1 and 10 Hz. The limits 0.5
             // and 5 lie between rows, which avoids comparing floating point frequencies for
             // equality.
             const double amp = f < 5 ? 1 : 0.5, ph = f < 0.5 ? 0 : f < 5 ? -10 : -45;
             // The sensitivity stands in for the missing gain: at 10 Hz the expected value is
             // 0.005 * 0.5 = 0.0025 at -45 degrees.
             return std::polar(0.005 * amp, ph * kPi / 180);
         },
         W, false},
        {"lone list with a gain: as written",
         channel(R"("sensitivity": 0.005, "sensitivity_frequency": 1, )",
                 R"({"type": "FAP", "gain": 2, "gain_frequency": 0.1, "frequencies": [0.1, 1, 10], "amplitudes": [1, 1, 0.5], "phases": [0, -10, -45]})"),
         [](double f) {
             // The same table as in the case before, but here the stage's own gain of 2 scales it
             // and the sensitivity of 0.005 must have no effect: 10 Hz gives 1 at -45 degrees.
             const double amp = f < 5 ? 1 : 0.5, ph = f < 0.5 ? 0 : f < 5 ? -10 : -45;
             return std::polar(2 * amp, ph * kPi / 180);
         },
         W, false},
        {"lone PAZ without a gain, A0 frequency is fs: A0 times the sensitivity",
         channel(s1, string(R"({"type": "PAZ", "normalization": 2, "frequency": 1, )") + kPazRoots + "}"),
         times(paz, 2 * 1000.0), W, false},
        {"lone PAZ without a gain, A0 frequency differs from fs",
         channel(s1, string(R"({"type": "PAZ", "normalization": 2, "frequency": 4, )") + kPazRoots + "}"),
         at_gain(paz, 1000, 1), G, false},
        {"no stated gain among others: A0 as written",
         R"({"format": "response/1", "sensitivity": 1000, "sensitivity_frequency": 1, "stages": [{"type": "PAZ", "normalization": 2, "frequency": 4, )" +
             string(kPazRoots) + R"(}, {"type": "PAZ", "gain": 1}]})",
         times(paz, 2), W, false},
        {"no sensitivity: fs is the last non-zero gain frequency",
         R"({"format": "response/1", "gain_rules": "field", "stages": [{"type": "PAZ", "gain": 10, "gain_frequency": 2, "normalization": 3, "frequency": 2, )" +
             string(kPazRoots) + R"(}, {"type": "PAZ", "gain": 5, "gain_frequency": 0}]})",
         times(paz, 3 * 10.0), W, false},
        {"no sensitivity: an earlier gain frequency is not fs",
         R"({"format": "response/1", "gain_rules": "field", "stages": [{"type": "PAZ", "gain": 10, "gain_frequency": 0.5, "normalization": 3, "frequency": 0.5, )" +
             string(kPazRoots) + R"(}, {"type": "PAZ", "gain": 5, "gain_frequency": 2}]})",
         at_gain(paz, 10, 0.5), G, false},
    };
}

// Gives each test a directory of its own and turns a document into a Response by way of a real
// file, so that get_response reads it as it would a user's file.
class GainRules : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // Static, so the count runs on through the tests of one process; together with the process
        // id in the name it keeps tests run side by side out of each other's directories.
        static std::atomic<int> n{0};
        dir = fs::temp_directory_path() / ("response-gains-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // With an error code remove_all reports failure without throwing, so a directory that
        // cannot be removed does not fail the test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Writes the document to a file and loads it. The number i names the file, so it must differ
    // between calls in one test, or the earlier file is overwritten.
    Response *load(const std::string &doc, int i) {
        const fs::path p = dir / ("case" + std::to_string(i) + ".json");
        // The stream is a temporary, closed at the end of this statement; the text is therefore on
        // disk before get_response opens the file.
        std::ofstream(p) << doc;
        elog_clear();
        Response *r = nullptr;
        // An ASSERT cannot be used in a function that returns a value, so a failed load goes on to
        // the return, and callers must test the pointer before they use it.
        EXPECT_EQ(get_response(p.c_str(), &r), RESPONSE_OK) << take_log();
        return r;
    }
};

// Relative error, so want must not be zero. The frequencies tried begin at 0.001 Hz for that
// reason: at 0 Hz the zero at the origin, or taps that sum to 0, would make the division
// meaningless.
double rel(cplx got, cplx want) { return std::abs(got - want) / std::abs(want); }

// Each stage against its transfer function from first principles, at
// frequencies from 1 mHz to 40 Hz (and at the table rows), and the whole
// response as the product of its groups.
TEST_F(GainRules, StagesAgainstFirstPrinciples) {
    const auto cases = gain_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const GainCase &c = cases[i];
        SCOPED_TRACE(c.name);
        Response *r = load(c.doc, static_cast<int>(i));
        ASSERT_NE(r, nullptr);
        // The stage under test is the first group in every case, also where the document has a
        // second stage.
        Response_group &g = r->groups[0];
        EXPECT_EQ(g.parameters->gain_rule, c.rule);
        // For a vetoed rule the reported rule stays the one chosen, and this flag alone tells that
        // the file's values were kept.
        EXPECT_EQ(g.parameters->rule_vetoed, c.kept ? 1 : 0);
        std::vector<double> fs{0.001, 0.01, 0.1, 0.2, 0.5, 1, 3, 10, 40};
        // The expected functions of the table cases know only the rows, so between rows there is
        // nothing to compare with.
        if (g.id == RESPONSE_FAP) fs = {0.1, 1, 10};
        for (double f : fs) {
            const cplx got = reftest::eval_group_at(&g, f), want = c.expected(f);
            EXPECT_LE(rel(got, want), 1e-12) << f << " Hz: got " << got << " want " << want;
            // Multiplies all groups, the first included, so the whole response is checked against
            // the library's own stage values, while each case's formula checks the first stage
            // alone.
            cplx prod = 1;
            for (int k = 0; k < r->ngroups; ++k) prod *= reftest::eval_group_at(&r->groups[k], f);
            // (The whole-response route may round differently where taps cancel.)
            EXPECT_LE(rel(reftest::eval_at(r, f), prod), 1e-12) << f << " Hz: whole against product";
        }
    }
}

// The records keep the file's values: A0, gain and taps as written.
TEST_F(GainRules, RecordsKeepTheFilesValues) {
    // Both stages fall under a rule that changes their values: the PAZ has its gain at 0.2 Hz and
    // its A0 at 1 Hz, and the FIR taps sum to 0.97. The assertions below show that the change
    // lives in factor and not in the records.
    Response *r = load(channel(R"("sensitivity": 1000, "sensitivity_frequency": 1, )",
                               std::string(R"({"type": "PAZ", "gain": 1000, "gain_frequency": 0.2, "normalization": 3, "frequency": 1, )") +
                                   kPazRoots + R"(}, {"type": "FIR", "gain": 1, "numerator": [0.2, 0.5, 0.27], "samplerate": 10})"),
                       0);
    ASSERT_NE(r, nullptr);
    // pvt carries no type of its own; the cast is right only because the document's first stage is
    // a PAZ and its second an FIR.
    EXPECT_EQ(static_cast<const Paz *>(r->groups[0].pvt)->normalization, 3);
    EXPECT_EQ(r->groups[0].parameters->gain, 1000);
    const Fir *f = static_cast<const Fir *>(r->groups[1].pvt);
    // Divided by the sum, this tap would read about 0.278.
    EXPECT_EQ(f->num_coefs[2], 0.27);
    // What the rules changed, as one factor against A0 times the gain.
    EXPECT_NEAR(r->groups[0].parameters->factor * 3 * 1000 * std::abs(analog(0.2, kZeros, kPoles)), 1000, 1e-9);
    // The whole correction of the tap sum, about 1.0309, is held here.
    EXPECT_NEAR(r->groups[1].parameters->factor, 1 / 0.97, 1e-15);
}

// ---------------------------------------------------------------- JSON as written

// One stage written by hand: its A0 and gain as written, at frequencies
// that no rule would leave alone, and its transfer function P without them.
struct WrittenCase {
    const char *name;
    std::string stage;               // a stage object
    // A value the stage does not state is 1: the PAZ without a gain has A0 2.5 and g 1, and the
    // PAZ without roots has A0 1 and g -4.
    double a0, g;                    // A0 (1 for an FIR or a table) and gain as written
    std::function<cplx(double)> p;   // P(f)
    // For a table these must stay within its rows, where the line through them is known to hold.
    std::vector<double> freqs;       // Hz
    bool symmetry = false;           // the stage states "symmetry": only with the key "as written"
};

// A table whose amplitude a + b f and phase (c + d f) degrees are linear in
// f between its rows: a natural cubic spline through the rows is that line.
std::function<cplx(double)> linear_table(double a, double b, double c, double d) {
    // With a = 0.5, b = 0.25, c = 5 and d = -10, the row at 2 Hz is 1 at -15 degrees, and the
    // point at 3 Hz, between rows, is 1.25 at -25 degrees.
    return [=](double f) { return std::polar(a + b * f, (c + d * f) * kPi / 180); };
}

std::vector<WrittenCase> written_cases() {
    using std::string;
    const std::vector<double> analog_f{0.001, 0.01, 0.1, 0.2, 0.5, 1, 3, 10, 40};
    // Unlike the helper in gain_cases(), this one takes the midpoint, since some stages leave it
    // out and are expected to get the centre: 1 for three taps.
    const auto fir = [](std::vector<double> b, std::vector<double> a, double m, double rate) {
        return [b, a, m, rate](double f) { return coefficients(f, b, a, m, rate); };
    };
    // The stated frequencies are chosen to disagree, so that a rule applied by mistake shows. The
    // first PAZ has its gain at 0.2 Hz and its A0 at 0.7 Hz, and must still give 3 * 12 = 36 times
    // P.
    return {
        {"PAZ in rad/s, A0 and gain at other frequencies",
         string(R"({"type": "PAZ", "gain": 12, "gain_frequency": 0.2, "normalization": 3, "frequency": 0.7, )") +
             kPazRoots + "}",
         3, 12, [](double f) { return analog(f, kZeros, kPoles); }, analog_f},
        {"PAZ in Hz",
         string(R"({"type": "PAZ", "transfer": "Hz", "gain": 0.5, "gain_frequency": 5, "normalization": 7, "frequency": 2, )") +
             kPazRoots + "}",
         7, 0.5, [](double f) { return analog(f, kZeros, kPoles, true); }, analog_f},
        {"PAZ without a gain", string(R"({"type": "PAZ", "normalization": 2.5, "frequency": 4, )") + kPazRoots + "}",
         2.5, 1, [](double f) { return analog(f, kZeros, kPoles); }, analog_f},
        {"PAZ without roots, a negative gain at 0 Hz", R"({"type": "PAZ", "gain": -4, "gain_frequency": 0})", 1, -4,
         [](double) { return cplx(1); }, analog_f},
        {"IIR",
         R"({"type": "IIR", "samplerate": 100, "gain": 4e5, "gain_frequency": 1, "normalization": 1.5, "frequency": 0.3, "poles": [[0.5, 0]], "zeros": [[-1, 0]]})",
         1.5, 4e5, [](double f) { return digital(f, {{-1, 0}}, {{0.5, 0}}, 100); }, analog_f},
        {"FIR whose taps sum to 0.97, gain at 5 Hz",
         R"({"type": "FIR", "gain": 2, "gain_frequency": 5, "numerator": [0.2, 0.5, 0.27], "midpoint": 0, "samplerate": 100})",
         1, 2, fir({0.2, 0.5, 0.27}, {}, 0, 100), analog_f},
        {"FIR of symmetric taps summing to 0.97, its midpoint the centre",
         R"({"type": "FIR", "gain": 3, "gain_frequency": 0, "numerator": [0.2, 0.57, 0.2], "samplerate": 100})", 1, 3,
         fir({0.2, 0.57, 0.2}, {}, 1, 100), analog_f},
        {"FIR with denominators",
         R"({"type": "FIR", "gain": 2, "gain_frequency": 3, "numerator": [1, 0.5], "denominator": [1, -0.3], "midpoint": 0, "samplerate": 50})",
         1, 2, fir({1, 0.5}, {1, -0.3}, 0, 50), analog_f},
        {"FIR of one tap with a decimation",
         R"({"type": "FIR", "gain": 3, "gain_frequency": 1, "numerator": [2.5], "decimation_factor": 2})", 1, 3,
         [](double) { return cplx(2.5); }, analog_f},
        {"FIR given by halves",
         R"({"type": "FIR", "gain": 3, "gain_frequency": 7, "symmetry": "odd", "numerator": [0.25, 0.6, 0.25], "samplerate": 100})",
         1, 3, fir({0.25, 0.6, 0.25}, {}, 1, 100), analog_f, true},
        {"FAP, gain below its rows",
         R"({"type": "FAP", "gain": 3, "gain_frequency": 0.5, "frequencies": [1, 2, 4], "amplitudes": [0.75, 1, 1.5], "phases": [-5, -15, -35]})",
         1, 3, linear_table(0.5, 0.25, 5, -10), {1, 1.5, 2, 3, 4}},
        {"FAP2, rows decreasing",
         R"({"type": "FAP2", "gain": 0.25, "gain_frequency": 2, "frequencies": [8, 4, 2], "amplitudes": [1, 1.5, 1.75], "phases": [10, 20, 25]})",
         1, 0.25, linear_table(2, -0.125, 30, -2.5), {2, 3, 4, 6, 8}},
    };
}

// A document evaluated as written gives A0 G P(f) for each stage, whatever
// its gain and A0 frequencies, its taps' sum or a stated sensitivity: in a
// document without "gain_rules" that states neither sensitivity nor
// symmetry, in one that says "as written" beside a sensitivity, and as the
// first of two stages (the whole response their product).
TEST_F(GainRules, JsonAsWrittenIsA0TimesGainTimesP) {
    // It has no roots, so it is the constant 10 at every frequency, and the whole response must be
    // ten times the first stage.
    const std::string second = R"({"type": "PAZ", "gain": 10, "gain_frequency": 3})";
    const struct {
        const char *name, *head;
        // Whether the form states "gain_rules" itself.
        bool keyed;
        std::string tail;
    } forms[] = {
        {"no key", R"({"format": "response/1", "stages": [)", false, "]}"},
        {"as written, with a sensitivity",
         R"({"format": "response/1", "gain_rules": "as written", "sensitivity": 1000, "sensitivity_frequency": 1, "stages": [)",
         true, "]}"},
        {"as written, two stages", R"({"format": "response/1", "gain_rules": "as written", "stages": [)", true,
         ", " + second + "]}"},
    };
    // Counts over both loops, so each of the documents gets its own file name.
    int n = 0;
    for (const WrittenCase &c : written_cases()) {
        for (const auto &form : forms) {
            // Without the key a stated symmetry would bring in the field's rules, and the expected
            // A0 G P would no longer apply.
            if (c.symmetry && !form.keyed) continue;
            const std::string doc = form.head + c.stage + form.tail;
            SCOPED_TRACE(std::string(c.name) + ", " + form.name + ":\n" + doc);
            Response *r = load(doc, 1000 + n++);
            ASSERT_NE(r, nullptr);
            const Arr &a = *r->groups[0].parameters;
            EXPECT_EQ(a.gain_rule, static_cast<int>(resp::GainRule::AsWritten));
            EXPECT_EQ(a.rule_vetoed, 0);
            // Compared exactly: the value must pass from the document to the record without any
            // arithmetic. The same goes for the gain and for a factor of exactly 1.
            EXPECT_EQ(a.a0, c.a0);
            EXPECT_EQ(a.scale, c.g);
            EXPECT_EQ(a.factor, 1);
            for (double f : c.freqs) {
                const cplx want = c.a0 * c.g * c.p(f), got = reftest::eval_group_at(&r->groups[0], f);
                EXPECT_LE(rel(got, want), 1e-12) << f << " Hz: got " << got << ", A0 G P " << want;
                // True for the two-stage form; a document of one stage has no product to check.
                if (r->ngroups == 2) {
                    const cplx whole = reftest::eval_at(r, f);
                    EXPECT_LE(rel(whole, want * 10.0), 1e-12) << f << " Hz: whole " << whole << ", want " << want * 10.0;
                }
            }
        }
    }
}

// Which rules a document asks for, as describe reports it: with the key,
// what it says; without it, the field's rules where the document states a
// sensitivity or an FIR's symmetry.  The PAZ stage tells them apart: the
// field's rules normalize it at its gain frequency (A0 1/|P(0.2 Hz)|).
TEST_F(GainRules, JsonKeyOrItsDefaultChoosesTheRules) {
    const std::string paz =
        std::string(R"({"type": "PAZ", "gain": 1000, "gain_frequency": 0.2, "normalization": 3, "frequency": 1, )") +
        kPazRoots + "}";
    // The value "none" is deliberate: stating a symmetry is enough to bring in the field's rules,
    // whatever it says.
    const std::string fir = R"({"type": "FIR", "samplerate": 10, "numerator": [1], "symmetry": "none"})";
    const std::string sens = R"("sensitivity": 1000, "sensitivity_frequency": 1, )";
    const std::string head = R"({"format": "response/1", )";
    constexpr int F = RESPONSE_GAIN_RULES_FIELD, W = RESPONSE_GAIN_RULES_AS_WRITTEN;
    // The pairs differ in one thing at a time. "field, the key last" puts the key behind the
    // stages, so the rules must not depend on the order of the keys; the last case shows that the
    // key wins over both the sensitivity and the symmetry.
    const struct {
        const char *name;
        std::string doc;
        int rules;
    } cases[] = {
        {"no key, neither sensitivity nor symmetry", head + R"("stages": [)" + paz + "]}", W},
        {"no key, a sensitivity", head + sens + R"("stages": [)" + paz + "]}", F},
        {"no key, an FIR's symmetry", head + R"("stages": [)" + paz + ", " + fir + "]}", F},
        {"field", head + R"("gain_rules": "field", "stages": [)" + paz + "]}", F},
        {"field, the key last", head + R"("stages": [)" + paz + R"(], "gain_rules": "field"})", F},
        {"as written, with a sensitivity and a symmetry",
         head + R"("gain_rules": "as written", )" + sens + R"("stages": [)" + paz + ", " + fir + "]}", W},
    };
    // About 60.9, far from the 3 the document states, so the two sets of rules cannot be confused.
    const double a0 = 1 / std::abs(analog(0.2, kZeros, kPoles));
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ":\n" + c.doc);
        const fs::path p = dir / ("rules" + std::to_string(n++) + ".json");
        std::ofstream(p) << c.doc;
        ResponseDescription *d = nullptr;
        ASSERT_EQ(response_describe(p.c_str(), &d), RESPONSE_OK) << take_log();
        EXPECT_EQ(d->gain_rules, c.rules);
        const ResponseStage &s = d->stages[0];
        EXPECT_EQ(s.gain_rule, c.rules == F ? RESPONSE_GAIN_AT_FREQUENCY : RESPONSE_GAIN_AS_WRITTEN);
        // The tolerance is scaled by a0, which makes it about 6e-11 in absolute terms.
        EXPECT_NEAR(s.used_a0, c.rules == F ? a0 : 3, 1e-12 * a0) << "A0 used";
        // The gain and its frequency are the same under either set of rules; only the A0 used
        // tells them apart.
        EXPECT_EQ(s.used_gain, 1000);
        EXPECT_EQ(s.used_gain_frequency, 0.2);
        // The checks between the load and this call are EXPECTs, which do not leave the test, so a
        // failed one still lets the description be freed.
        response_description_free(d);
    }
}

// ---------------------------------------------------------------- real files

// Every channel epoch of every real data file: each stage the rules rescale
// has magnitude G at fg.  The stages whose values the rules change are
// printed, as the record of what they change on real channels.
TEST(GainRulesOnRealFiles, RescaledStagesHaveTheirGainAtTheirFrequency) {
    int epochs = 0, rescaled = 0, unreadable = 0;
    std::ostringstream changed;
    const std::size_t nfiles = reftest::for_each_epoch(
        [&](const std::string &path, resp::Channel &ch) {
            ++epochs;
            // The epoch is built directly from the channel already read, without a second pass
            // through the file.
            Response *r = resp::build_response(ch, path, path);
            for (int k = 0; k < r->ngroups; ++k) {
                Response_group &g = r->groups[k];
                const Arr &a = *g.parameters;
                // Stages under any rule are printed when their values change, and vetoed ones too,
                // although a veto leaves the file's values in place.
                if (a.factor != 1 || a.rule_vetoed)
                    changed << "  " << fs::path(path).filename().string() << " " << resp::channel_code(ch) << " "
                            << resp::format_time(ch.start) << " stage " << g.sequence << ": "
                            << (a.gain_rule == 1 ? "G at fg" : a.gain_rule == 2 ? "taps / sum" : "as written")
                            << (a.rule_vetoed ? " (vetoed: would divide by 0)" : "") << ", factor "
                            << std::setprecision(9) << a.factor << "\n";
                // Only a gain that was applied at its frequency promises a magnitude there. Stages
                // divided by their tap sum, and vetoed ones, are printed above but not checked.
                if (a.gain_rule != static_cast<int>(resp::GainRule::AtGain) || a.rule_vetoed) continue;
                // Counts each stage under this rule, also one whose factor came out as 1.
                ++rescaled;
                const double m = std::abs(reftest::eval_group_at(&g, a.eval_gain_frequency));
                // Checked as a ratio, so that one tolerance serves gains of any size. The
                // magnitude of the gain is used because a gain may be negative.
                EXPECT_NEAR(m / std::abs(a.scale), 1, 1e-12)
                    << path << " " << resp::channel_code(ch) << " stage " << g.sequence << " at "
                    << a.eval_gain_frequency << " Hz: |value| " << m << ", G " << a.scale;
            }
        },
        &unreadable);
    // Printed on success as well. Unreadable files or epochs are counted here and do not fail the
    // test.
    std::cout << epochs << " epochs of " << nfiles << " files, " << rescaled << " stages rescaled, "
              << unreadable << " unreadable files or epochs; stages the gain rules change:\n"
              << changed.str();
    // Without this the test would pass having checked nothing, for instance if no data files were
    // found.
    EXPECT_GT(rescaled, 0);
}

// ---------------------------------------------------------------- JSON

// A channel as a response/1 document, every value written to round-trip.
std::string json_of(const resp::Channel &c) {
    using nlohmann::json;
    // Each root becomes an array of two numbers, as [-1, 1]. Starting from json::array() makes an
    // empty list come out as [] and not as null.
    auto pairs = [](const std::vector<resp::Cplx> &v) {
        json a = json::array();
        for (const auto &z : v) a.push_back({z.re, z.im});
        return a;
    };
    // The document does not state "gain_rules", so its contents choose them: a sensitivity, or an
    // FIR stage, whose symmetry is written even when it is "none", brings in the field's rules.
    json doc = {{"format", "response/1"}, {"instrument", c.insname}};
    // Left out when the channel has none, because a sensitivity written as a number would set fs
    // and change which rule applies.
    if (c.has_sensitivity) {
        doc["sensitivity"] = c.sensitivity;
        doc["sensitivity_frequency"] = c.sensitivity_frequency;
    }
    json stages = json::array();
    for (const resp::Stage &s : c.stages) {
        // Indexed by the value of the kind, so the order must follow that of resp::Kind; a new
        // kind needs its name at the same place.
        static const char *const names[] = {"PAZ", "FAP", "FIR", "IIR", "FAP2", "POLYNOMIAL"};
        json j = {{"type", names[static_cast<int>(s.kind)]}, {"sequence", s.sequence}, {"description", s.description},
                  {"author", s.author}, {"apply", s.apply}, {"gain_frequency", s.gain_frequency},
                  {"input_units", s.input_units}, {"output_units", s.output_units}};
        // A missing gain is not the same as a gain of 1: a lone list without one takes the
        // sensitivity, and a lone PAZ is scaled to it.
        if (s.has_gain) j["gain"] = s.gain;
        switch (s.kind) {
        case resp::Kind::PAZ:
        case resp::Kind::IIR:
            // The roots are written in the unit they came in. Converting them would round, and the
            // comparison of the results is exact.
            if (s.kind == resp::Kind::PAZ) j["transfer"] = s.transfer_hz ? "Hz" : "rad/s";
            if (s.kind == resp::Kind::IIR) j["samplerate"] = s.samplerate;
            j["normalization"] = s.normalization;
            j["frequency"] = s.frequency;
            j["poles"] = pairs(s.poles);
            j["zeros"] = pairs(s.zeros);
            break;
        case resp::Kind::FIR:
            j["samplerate"] = s.samplerate;
            j["decimation_factor"] = s.dec_factor;
            j["decimation_offset"] = s.dec_offset;
            // Written out even where it is the centre, so that the reader does not have to work it
            // out again.
            j["midpoint"] = s.midpoint;
            j["numerator"] = s.num;
            j["denominator"] = s.den;
            j["delay"] = s.delay;
            j["correction"] = s.correction;
            j["symmetry"] = s.symmetry == resp::Symmetry::Odd ? "odd" : s.symmetry == resp::Symmetry::Even ? "even" : "none";
            break;
        case resp::Kind::FAP:
        case resp::Kind::FAP2:
            j["frequencies"] = s.freqs;
            j["amplitudes"] = s.amps;
            j["phases"] = s.phases;
            break;
        case resp::Kind::POLYNOMIAL: j["coefficients"] = s.coefficients; break;
        }
        stages.push_back(j);
    }
    doc["stages"] = stages;
    // dump() throws on text that is not valid UTF-8, so a description or author in another
    // encoding would end the test here.
    return doc.dump();
}

// Channels whose values the gain rules change, written as JSON: the same
// values, to the last bit.
TEST_F(GainRules, ChannelsConvertedToJsonEvaluateTheSame) {
    const struct {
        const char *file, *code, *when;
    } cases[] = {
        {"resp/RESP.BW.FURT..EHZ", "BW.FURT..EHZ", ""},
        {"resp/RESP.IM.ATTU..BHE", "IM.ATTU..BHE", "1998,100"},
        {"resp/RESP.decimation_without_gain", "", ""},
        {"resp/RESP.many_zero_frequencies", "", ""},
        {"stationxml/DK.BSD..BHZ.xml", "", ""},
        {"stationxml/IU_ANMO_BH.xml", "IU.ANMO.10.BHZ", "2013-01-01"},
    };
    int i = 0;
    for (const auto &c : cases) {
        const std::string path = reftest::kData + "/" + c.file;
        SCOPED_TRACE(path);
        // Declared ahead of the macro, whose statement runs in a block of its own, so that the
        // channel is still there afterwards.
        resp::Channel ch;
        ASSERT_NO_THROW(ch = reftest::read_channel(path, c.code, c.when));
        // Comes before both uses of the channel, so that the response built directly and the JSON
        // start from the same finished values.
        resp::finish_channel(ch);
        Response *orig = resp::build_response(ch, path, path);
        Response *conv = load(json_of(ch), ++i);
        ASSERT_NE(conv, nullptr);
        // An ASSERT, since the loop below indexes the groups of both responses by the count of
        // one.
        ASSERT_EQ(conv->ngroups, orig->ngroups);
        for (int k = 0; k < orig->ngroups; ++k)
            EXPECT_EQ(conv->groups[k].parameters->factor, orig->groups[k].parameters->factor) << "stage " << k;
        // Compared for equality, with no tolerance: the numbers written must read back to the same
        // bits and then go through the same arithmetic.
        for (double f : {0.01, 0.1, 1.0, 5.0})
            EXPECT_EQ(reftest::eval_at(conv, f), reftest::eval_at(orig, f)) << f << " Hz";
        // An empty string means no differences. Names and lines are left out of the comparison, as
        // the two responses come from different files.
        EXPECT_EQ(reftest::record_differences(*conv, *orig, {.names = false, .lines = false}), "");
    }
}

} // namespace
