// Whole-chain agreement with an independent evaluator (evalresp 5.0.1) on
// real files: tests/data/reference/<input>/<NET.STA.LOC.CHA>_<YYYY.DDD>.cs
// holds frequency, real and imaginary part of the whole response.  Each
// epoch is loaded through get_response, evaluated at omega = 2 pi f and
// compared in amplitude (0.1 %) and phase (0.1 degree, modulo 360) at every
// frequency below 0.8 x Nyquist of the channel's output rate.
//
// That evaluator has conventions a faithful reader does not share
// (reference/README.md).  Where one changes a stage, the table names the
// stage and the convention; the test checks that the convention applies to
// that stage (its frequencies, its tap sum), applies the same change to our
// value, and checks that the change is needed.  A stage that a convention
// would change but the table leaves out is reported, so the table stays
// complete.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ref_util.hpp"

namespace fs = std::filesystem;
using namespace reftest;

namespace {

constexpr double kAmpTol = 1e-3;    // relative
constexpr double kPhaseTol = 0.1;   // degrees
constexpr double kBandEdge = 0.8;   // of Nyquist
// A convention that changes a stage by less than this is below the
// comparison's resolution and need not be listed.
constexpr double kNegligible = 1e-4;

// The evaluator's conventions that change a stage's value by a constant.
enum class Conv {
    // The stage's normalization or gain frequency differs from the overall
    // sensitivity frequency: its A0 (or a digital stage's scale) is
    // recomputed, so that the stage's modulus equals its gain at the gain
    // frequency.  Our value is divided by |H(f_gain)| / gain.
    A0Recomputed,
    // The FIR's taps sum to more than 2 % away from 1: the evaluator
    // divides them by their sum.  Our value is divided by the sum.
    FirRescaled,
    // The channel's only stage gives no stage gain: the evaluator's values
    // are that stage times the overall sensitivity (its message says "using
    // unit gain", but at the table's own rows its value is the row times
    // the sensitivity).  Our value is multiplied by the sensitivity.
    GainFromSensitivity,
};

const char *conv_name(Conv c) {
    switch (c) {
    case Conv::A0Recomputed: return "A0 recomputed";
    case Conv::FirRescaled: return "FIR taps rescaled to sum 1";
    case Conv::GainFromSensitivity: return "missing stage gain taken from the overall sensitivity";
    }
    return "?";
}

struct Exception {
    Conv conv;
    int stage;        // stage number (sequence)
    const char *why;  // what in the file triggers it
};

// Rows lo..hi of a response list between which the reference's values are
// not a natural cubic spline of the rows; the test checks that they are not.
struct Gap {
    double lo, hi;  // Hz, two consecutive rows of the list
};

struct RefCase {
    const char *input;      // under tests/data
    const char *reference;  // under tests/data/reference
    const char *selector;   // NET.STA.LOC.CHA@YYYY,DDD,HH:MM:SS
    std::vector<Exception> exceptions;
    const char *note;
    bool fap = false;       // reference holds frequency, amplitude, phase
    std::vector<Gap> gaps;  // fap: intervals the reference interpolates otherwise
};

void PrintTo(const RefCase &c, std::ostream *os) { *os << c.input << "#" << c.selector; }

const std::vector<RefCase> &cases() {
    static const std::vector<RefCase> t = {
        {"stationxml/G_CAN__LHZ.xml", "G_CAN__LHZ.xml/G.CAN..LHZ_1989.153.cs", "G.CAN..LHZ@1989,153,00:00:00", {},
         "two LAPLACE (HERTZ) PAZ stages, 149- and 119-tap FIRs, 1 sps", false, {}},
        {"resp/RESP.HAW.CO.00.HHZ.counts", "RESP.HAW.CO.00.HHZ.counts/CO.HAW.00.HHZ_2010.070.cs",
         "CO.HAW.00.HHZ@2010,070,00:00:00", {}, "8 B061 FIRs of symmetry B and C", false, {}},
        // B055 response list, the only stage, with no B058: the reference is
        // the list times the stage-0 sensitivity (5.0e-3, 5.2e-3).  Where
        // rows are sparse (0.01 - 0.02 Hz, 0.13 - 0.68 Hz, near 6 Hz and
        // 8 - 10 Hz) its values between rows are not the natural cubic
        // spline over linear frequency its README describes (up to 1.6 %
        // and 3.4 degrees off, 17 % at 9.9 Hz); elsewhere they agree to
        // 1e-5.  Our values are checked against a natural spline computed
        // here at every frequency, and against the reference outside those
        // intervals.
        {"resp/RESP.IM.ATTU..BHE",
         "RESP.IM.ATTU..BHE/IM.ATTU..BHE_1998.056.interpolated.fap",
         "IM.ATTU..BHE@1998,056,16:00:00",
         {{Conv::GainFromSensitivity, 1, "B055 stage without B058; stage 0 gives 5.0e-3"}},
         "B055 response list, spline between rows",
         true,
         {{0.01, 0.01667}, {0.01667, 0.02}, {0.12599, 0.2}, {0.2, 0.3684}, {0.3684, 0.5}, {0.5, 0.68399},
          {5.64622, 6}, {6, 6.31636}, {6.31636, 6.6494}, {6.66667, 7}, {8, 8.61774}, {8.61774, 9.28318},
          {9.28318, 10}}},
        {"resp/RESP.IM.ATTU..BHE",
         "RESP.IM.ATTU..BHE/IM.ATTU..BHE_1998.236.interpolated.fap",
         "IM.ATTU..BHE@1998,236,00:00:00",
         {{Conv::GainFromSensitivity, 1, "B055 stage without B058; stage 0 gives 5.2e-3"}},
         "B055 response list, spline between rows",
         true,
         {{0.01, 0.01667}, {0.01667, 0.02}, {0.2, 0.3684}, {6, 6.31636}, {6.31636, 6.6494}, {8, 8.61774},
          {8.61774, 9.28318}, {9.28318, 10}}},
        {"resp/RESP.IU.ANMO.00.BHZ", "RESP.IU.ANMO.00.BHZ/IU.ANMO.00.BHZ_1998.299.cs",
         "IU.ANMO.00.BHZ@1998,299,20:00:00", {}, "exactly symmetric B054 FIRs: zero phase", false, {}},
        {"resp/RESP.IU.ANMO.00.BHZ", "RESP.IU.ANMO.00.BHZ/IU.ANMO.00.BHZ_2000.293.cs",
         "IU.ANMO.00.BHZ@2000,293,16:00:00", {}, "second epoch, starting where the first ends", false, {}},
        {"resp/RESP.NZ.CRLZ.10.HHZ", "RESP.NZ.CRLZ.10.HHZ/NZ.CRLZ.10.HHZ_2003.071.cs",
         "NZ.CRLZ.10.HHZ@2003,071,00:00:00", {}, "Hz-type PAZ; asymmetric FIRs referenced to their correction", false, {}},
        {"resp/RESP.ZH.ILSE1..EHE.response-3", "RESP.ZH.ILSE1..EHE.response-3/ZH.ILSE1..EHE_2013.311.cs",
         "ZH.ILSE1..EHE@2013,311,17:00:00", {}, "PAZ, gain-only stage, 9 B054 FIRs", false, {}},
        {"resp/RESP.strain_meter", "RESP.strain_meter/PB.CHL1.LM.LS1_2008.237.cs", "PB.CHL1.LM.LS1@2008,237,00:00:00",
         {}, "two PAZ stages, a B054 with a denominator", false, {}},
        {"stationxml/co_jsc.staxml", "co_jsc.staxml/CO.JSC.00.HHZ_2017.159.cs", "CO.JSC.00.HHZ@2017,159,20:42:30", {},
         "FIR of symmetry NONE", false, {}},
        // The evaluator wrote nothing for station-3.xml but two warnings
        // (checked below); it gives identical results for its RESP twin, so
        // the StationXML file is compared with the twin's output.
        {"stationxml/station-3.xml", "RESP.ZH.ILSE1..EHE.response-3/ZH.ILSE1..EHE_2013.311.cs",
         "ZH.ILSE1..EHE@2013,311,17:00:00", {}, "StationXML twin of RESP.ZH.ILSE1..EHE.response-3", false, {}},
    };
    return t;
}

// Name of a stage's kind and number, for messages.
std::string stage_name(const Response_group &g) {
    return "stage " + std::to_string(g.sequence) + " (" + kind_name(g.id) + ")";
}

double tap_sum(const Response_group &g) {
    const Fir *f = static_cast<const Fir *>(g.pvt);
    double s = 0;
    for (int k = 0; k < f->nnum; ++k) s += f->num_coefs[k];
    return s;
}

// What each convention would do to a stage: the factor the evaluator's
// value differs from ours by, and whether the convention applies.
struct StageConv {
    bool a0_applies = false;
    double a0_factor = 1;
    bool fir_applies = false;
    double fir_factor = 1;
    double sum = 0;
};

StageConv conventions_of(Response_group &g, double fs) {
    StageConv c;
    const Arr *a = g.parameters;
    if (!a) return c;
    const double gain = a->gain;
    bool freq_differs = a->gain_frequency != fs;
    if (g.id == RESPONSE_PAZ) freq_differs = freq_differs || static_cast<const Paz *>(g.pvt)->frequency != fs;
    if (freq_differs && (g.id == RESPONSE_PAZ || g.id == RESPONSE_FIR || g.id == RESPONSE_IIR)) {
        // Evaluator: gain * H(f) / |H(f_gain)| with H at unit scale; ours is
        // gain * scale * H(f).
        const double m = std::abs(eval_group_at(&g, a->gain_frequency));
        if (m > 0 && std::isfinite(m)) {
            c.a0_applies = true;
            c.a0_factor = gain / m;
        }
    }
    if (g.id == RESPONSE_FIR && static_cast<const Fir *>(g.pvt)->nden == 0 &&
        static_cast<const Fir *>(g.pvt)->nnum > 0) {
        c.sum = tap_sum(g);
        if (std::abs(c.sum - 1) > 0.02) {
            c.fir_applies = true;
            c.fir_factor = 1 / c.sum;
        }
    }
    return c;
}

// The factor of one stage after the evaluator's conventions: the A0
// recomputation makes the tap sum irrelevant when both apply.
double stage_factor(const StageConv &c) { return c.a0_applies ? c.a0_factor : c.fir_factor; }

struct Deviation {
    double amp = 0, phase = 0;  // largest relative amplitude, phase (deg)
    int compared = 0, failed = 0;
    std::string first_failures;
};

// Per-file maximum deviations, printed at the end of the run.
std::map<std::string, std::string> &summary() {
    static std::map<std::string, std::string> m;
    return m;
}

class ReferenceSummary : public ::testing::Environment {
public:
    void TearDown() override {
        if (summary().empty()) return;
        std::cout << "\nAgreement with the independent evaluator (max |amp ratio - 1|, max |phase diff|):\n";
        for (const auto &[k, v] : summary()) std::cout << "  " << k << ": " << v << "\n";
    }
};
const auto *const kSummaryEnv = ::testing::AddGlobalTestEnvironment(new ReferenceSummary);

std::string fmt(double v, int prec = 7) {
    std::ostringstream o;
    o << std::setprecision(prec) << v;
    return o.str();
}

class Reference : public ::testing::TestWithParam<RefCase> {};

// Natural cubic spline through (x, y), x increasing: value at t.  Written
// here, independently of the evaluator, to check its table interpolation.
double natural_spline(const std::vector<double> &x, const std::vector<double> &y, double t) {
    const std::size_t n = x.size();
    if (n < 2) return y.empty() ? NAN : y[0];
    std::vector<double> m(n, 0.0), c(n, 0.0), d(n, 0.0);
    // Tridiagonal system for the second derivatives, m[0] = m[n-1] = 0.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
        const double rhs = 6 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
        const double diag = 2 * (h0 + h1) - (i > 1 ? h0 * c[i - 1] : 0);
        c[i] = h1 / diag;
        d[i] = (rhs - (i > 1 ? h0 * d[i - 1] : 0)) / diag;
    }
    for (std::size_t i = n - 2; i >= 1; --i) m[i] = d[i] - c[i] * m[i + 1];
    std::size_t k = 0;
    while (k + 2 < n && t > x[k + 1]) ++k;
    const double h = x[k + 1] - x[k], a = (x[k + 1] - t) / h, b = (t - x[k]) / h;
    return a * y[k] + b * y[k + 1] + ((a * a * a - a) * m[k] + (b * b * b - b) * m[k + 1]) * h * h / 6;
}

// The response list of a FAP group as increasing rows, phase unwrapped.
struct Table {
    std::vector<double> f, amp, phase;
};
Table table_of(const Response_group &g) {
    Table t;
    const Fap *p = static_cast<const Fap *>(g.pvt);
    for (int i = 0; i < p->ntriplets; ++i) {
        t.f.push_back(p->freqs[i]);
        t.amp.push_back(p->amps[i]);
        t.phase.push_back(p->phases[i]);
    }
    for (std::size_t i = 1; i < t.phase.size(); ++i) {
        while (t.phase[i] - t.phase[i - 1] > 180) t.phase[i] -= 360;
        while (t.phase[i] - t.phase[i - 1] < -180) t.phase[i] += 360;
    }
    return t;
}

TEST_P(Reference, AgreesWithTheIndependentEvaluator) {
    const RefCase &c = GetParam();
    const std::string input = kData + "/" + c.input;
    const std::string name = input + "#" + c.selector;
    SCOPED_TRACE(name);
    std::string why;
    Response *r = load(name, &why);
    ASSERT_NE(r, nullptr) << "cannot load " << name << ":\n" << why;

    // The overall sensitivity and whether stages give a gain, which the
    // records do not carry.
    const std::string sel = c.selector;
    const auto at = sel.find('@');
    resp::Channel ch;
    try {
        ch = read_channel(input, sel.substr(0, at), sel.substr(at + 1));
    } catch (const resp::Error &e) {
        FAIL() << e.what();
    }
    ASSERT_TRUE(ch.has_sensitivity) << "no overall sensitivity";
    ASSERT_EQ(ch.stages.size(), static_cast<std::size_t>(r->ngroups));
    const double fs = ch.sensitivity_frequency;

    // Apply the listed conventions; report unlisted ones that matter.
    double factor = 1;
    for (int i = 0; i < r->ngroups; ++i) {
        Response_group &g = r->groups[i];
        const StageConv sc = conventions_of(g, fs);
        const bool lone_without_gain = r->ngroups == 1 && !ch.stages[0].has_gain;
        bool listed = false;
        for (const Exception &e : c.exceptions) {
            if (e.stage != g.sequence) continue;
            listed = true;
            switch (e.conv) {
            case Conv::A0Recomputed:
                EXPECT_TRUE(sc.a0_applies) << stage_name(g) << ": listed as '" << conv_name(e.conv)
                                           << "', but its frequencies equal the sensitivity frequency " << fs;
                break;
            case Conv::FirRescaled:
                EXPECT_TRUE(sc.fir_applies) << stage_name(g) << ": listed as '" << conv_name(e.conv)
                                            << "', but its taps sum to " << fmt(sc.sum, 10);
                break;
            case Conv::GainFromSensitivity:
                EXPECT_TRUE(lone_without_gain) << stage_name(g) << ": listed as '" << conv_name(e.conv)
                                               << "', but it is not a lone stage without a gain";
                // Ours applies it: the stage's gain is the sensitivity.
                EXPECT_EQ(g.parameters->scale, ch.sensitivity) << stage_name(g);
                break;
            }
        }
        const double f = stage_factor(sc);
        if (listed) {
            factor *= f;
        } else if (std::abs(f - 1) > kNegligible) {
            ADD_FAILURE() << "the evaluator's convention is not in the table: " << stage_name(g) << ": "
                          << conv_name(sc.a0_applies ? Conv::A0Recomputed : Conv::FirRescaled)
                          << " changes it by a factor " << fmt(f) << " (tap sum " << fmt(sc.sum)
                          << ", gain frequency " << fmt(g.parameters->gain_frequency)
                          << " Hz, sensitivity frequency " << fmt(fs) << " Hz)";
        } else if (lone_without_gain && std::abs(ch.sensitivity - 1) > kNegligible) {
            ADD_FAILURE() << "the evaluator's convention is not in the table: " << stage_name(g) << ": "
                          << conv_name(Conv::GainFromSensitivity);
        }
    }

    const double rate = final_sample_rate(r);
    const double nyquist = rate > 0 ? rate / 2 : 100.0;  // the evaluator's grid ends at 100 Hz without a rate
    int skipped = 0;
    const auto rows = read_rows(kData + "/reference/" + c.reference, &skipped);
    ASSERT_FALSE(rows.empty()) << c.reference << " holds no values";

    Table table;
    if (c.fap) {
        ASSERT_EQ(r->ngroups, 1);
        ASSERT_EQ(r->groups[0].id, RESPONSE_FAP);
        table = table_of(r->groups[0]);
    }
    std::vector<int> gap_disagreements(c.gaps.size(), 0);
    auto gap_of = [&](double f) {
        for (std::size_t i = 0; i < c.gaps.size(); ++i)
            if (f > c.gaps[i].lo && f < c.gaps[i].hi) return static_cast<int>(i);
        return -1;
    };

    Deviation dev;
    int in_gaps = 0;
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 3u) << c.reference;
        const double f = row[0];
        if (f >= kBandEdge * nyquist) continue;
        const cplx ref = c.fap ? std::polar(row[1], row[2] / 57.29577951308232) : cplx(row[1], row[2]);
        std::string ewhy;
        const cplx ours = eval_at(r, f, &ewhy);
        ASSERT_TRUE(std::isfinite(ours.real()) && std::isfinite(ours.imag()))
            << "eval_response failed at " << f << " Hz: " << ewhy;
        const cplx adj = ours * factor;
        const double ea = std::abs(std::abs(adj) / std::abs(ref) - 1);
        const double ep = std::abs(phase_diff_deg(deg(adj), deg(ref)));
        if (c.fap) {
            // Our table interpolation is the natural spline, at every frequency.
            const double sa = natural_spline(table.f, table.amp, f) * r->groups[0].parameters->scale;
            const double sp = natural_spline(table.f, table.phase, f);
            EXPECT_NEAR(std::abs(ours) / sa, 1, 1e-9) << f << " Hz: amplitude against the natural spline";
            EXPECT_NEAR(phase_diff_deg(deg(ours), sp), 0, 1e-7) << f << " Hz: phase against the natural spline";
            const int gap = gap_of(f);
            if (gap >= 0) {
                ++in_gaps;
                if (!(ea <= kAmpTol && ep <= kPhaseTol)) ++gap_disagreements[gap];
                continue;
            }
        }
        dev.amp = std::max(dev.amp, ea);
        dev.phase = std::max(dev.phase, ep);
        ++dev.compared;
        if (!(ea <= kAmpTol && ep <= kPhaseTol)) {
            if (++dev.failed <= 8)
                dev.first_failures += "\n  " + fmt(f) + " Hz: ours " + fmt(std::abs(adj)) + " at " + fmt(deg(adj)) +
                                      " deg, reference " + fmt(std::abs(ref)) + " at " + fmt(deg(ref)) +
                                      " deg (amp " + fmt(ea * 100, 3) + " %, phase " + fmt(ep, 3) + " deg)";
        }
    }
    for (std::size_t i = 0; i < c.gaps.size(); ++i)
        EXPECT_GT(gap_disagreements[i], 0) << "rows " << c.gaps[i].lo << " to " << c.gaps[i].hi
                                           << " Hz: the reference agrees there; drop the interval";
    summary()[std::string(c.input) + " " + c.selector] =
        "amp " + fmt(dev.amp, 2) + ", phase " + fmt(dev.phase, 2) + " deg over " + std::to_string(dev.compared) +
        " frequencies below " + fmt(kBandEdge * nyquist, 4) + " Hz" +
        (in_gaps ? " (" + std::to_string(in_gaps) + " between sparse rows left out)" : std::string()) +
        (dev.failed ? " (FAILS)" : "");
    EXPECT_GT(dev.compared, 20) << "too few frequencies below " << kBandEdge * nyquist << " Hz";
    EXPECT_EQ(dev.failed, 0) << dev.failed << " of " << dev.compared << " frequencies disagree (max amp "
                             << dev.amp * 100 << " %, max phase " << dev.phase << " deg):" << dev.first_failures;
}


INSTANTIATE_TEST_SUITE_P(Files, Reference, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<RefCase> &i) {
                             std::string n = fs::path(i.param.reference).filename().string();
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n + "_" + std::to_string(i.index);
                         });

// Every reference output is in the table, with the selector its name and
// the run's -t time give; outputs without values hold only the evaluator's
// messages, and their epoch is covered another way.
TEST(ReferenceTable, CoversEveryOutputWithItsRunSelector) {
    const std::string dir = kData + "/reference";
    // RUNS.md: | input | output | command line | messages |
    std::map<std::string, std::string> run_time;  // input/output -> -t value
    {
        std::istringstream in(slurp(dir + "/RUNS.md"));
        const std::regex row(R"(^\| *([^|]+?) *\| *([^|]+?) *\| *evalresp [^|]* -t ([0-9:]+) )");
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, row)) run_time[m[1].str() + "/" + m[2].str()] = m[3].str();
        }
    }
    ASSERT_FALSE(run_time.empty());
    // "-t 20" means 20:00:00.
    auto full_time = [](std::string t) {
        for (auto n = std::count(t.begin(), t.end(), ':'); n < 2; ++n) t += ":00";
        return t;
    };
    const std::regex out_name(R"(^(.+)_([0-9]{4})\.([0-9]{3})\.(cs|interpolated\.fap)$)");
    std::vector<std::string> outputs;  // INPUT/OUTPUT, each in the folder of its input
    for (const DataFile &f : data_files(only::reference_outputs)) {
        const std::string o = f.rel.substr(std::string("reference/").size());
        if (o.find('/') != std::string::npos) outputs.push_back(o);
    }
    std::sort(outputs.begin(), outputs.end());
    for (const std::string &o : outputs) {
        SCOPED_TRACE(o);
        const std::string file = fs::path(o).filename().string();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(file, m, out_name));
        ASSERT_TRUE(run_time.count(o)) << "no run in RUNS.md";
        const std::string selector = m[1].str() + "@" + m[2].str() + "," + m[3].str() + "," + full_time(run_time[o]);
        int skipped = 0;
        const auto rows = read_rows(dir + "/" + o, &skipped);
        if (rows.empty()) {
            // Only messages: station-3.xml (compared through its RESP twin)
            // and the response-list .cs files (compared through the
            // interpolated .fap of the same run).
            EXPECT_GT(skipped, 0) << "an empty output";
            const std::string input = fs::path(o).parent_path().string();
            bool covered = false;
            for (const RefCase &c : cases())
                if (c.selector == selector && fs::path(c.input).filename() == input) covered = true;
            EXPECT_TRUE(covered) << "its epoch " << selector << " of " << input << " is compared by no table row";
            continue;
        }
        // Its own input, and any twin compared with it, use its selector.
        bool found = false;
        for (const RefCase &c : cases())
            if (c.reference == o) {
                EXPECT_EQ(std::string(c.selector), selector) << c.input;
                if (fs::path(c.input).filename().string() == fs::path(o).parent_path().string()) found = true;
            }
        EXPECT_TRUE(found) << "not in the table; its selector would be " << selector;
    }
}

} // namespace
