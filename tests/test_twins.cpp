// One channel written twice gives one response.
//
// RESP.ZH.ILSE1..EHE.response-3 and station-3.xml, IUANMO.resp and
// IUANMO.xml, the two 130-01_PG1_FR1 files and the two CMG-3T files each
// hold one channel epoch in both formats; RESP.ANMO.IU.00.BHZ and
// IRIS_single_channel_with_response.xml hold one epoch of RESP.ANMO.IU._.BH_
// and of IU_ANMO_BH.xml alone, and RESP.NZ.CRLZ.10.HHZ.windows is its
// original with other line ends: every field of every record (but the
// lines, the names of instrument and filters and the spelling of units,
// where they differ) and every value must be the same.
// (RESP.G.AIS.response-2 and station-2.xml are no such twins: the RESP
// file rounds the FIR coefficients the StationXML file gives to more
// digits.)
//
// A SAC pole-zero file holds only the analog part, for displacement input,
// with CONSTANT = A0 x overall sensitivity (A0 in rad/s):
//   H_sacpz(w) = i w * G_paz(w) / gain_paz * sensitivity,
// where G_paz is the twin's PAZ group (stage gain included, hence divided
// out) and the extra zero at the origin is the i w.  The SAC files print
// their roots and constant to a few digits, so the comparison allows what
// that rounding can do at each frequency, and no more.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare.hpp"
#include "ref_util.hpp"

using namespace reftest;

namespace {

// Log-spaced frequencies from lo to hi Hz.
std::vector<double> grid(double lo, double hi, int n) {
    std::vector<double> f;
    for (int i = 0; i < n; ++i) f.push_back(lo * std::pow(hi / lo, double(i) / (n - 1)));
    return f;
}

cplx c_of(const Complex_t &z) { return cplx(z.real, z.imag); }

// --------------------------------------------------------------- RESP / XML

// The same channel in two files: in two formats, which write their lines,
// names and units each their own way; in one, as one epoch among others
// and alone (at other lines), or with other line ends only.
const Fields kTwoFormats{.names = false, .lines = false, .texts = false, .units_as_written = false};
const Fields kOneAmongOthers{.names = false, .lines = false};
const Fields kOneFormat{.names = false};

struct FileTwin {
    const char *a, *b;     // data_path names
    const char *selector;  // of the epoch compared, "" for a file's only one
    const char *kinds;
    Fields fields;
};

void PrintTo(const FileTwin &t, std::ostream *os) { *os << t.a << " / " << t.b << "#" << t.selector; }

// Every field of both responses' records, and their values on a grid, bit
// for bit.
std::string twin_differences(const std::string &a, const std::string &b, const Fields &fields, std::string *kinds) {
    std::string why;
    Response *x = load(a, &why);
    if (!x) return a + " fails: " + why;
    Response *y = load(b, &why);
    if (!y) return b + " fails: " + why;
    if (kinds) *kinds = reftest::kinds(x);
    const std::vector<double> hz = grid(1e-3, 50, 60);
    std::string d = record_differences(*x, *y, fields) + value_differences(*x, *y, hz);
    // The same numbers give a response, not only the same failures.
    for (double f : hz)
        if (!std::isfinite(std::abs(eval_at(x, f)))) d += "no finite value at " + std::to_string(f) + " Hz\n";
    return d;
}

class RespXmlTwin : public ::testing::TestWithParam<FileTwin> {};

TEST_P(RespXmlTwin, GivesTheSameGroups) {
    const FileTwin &tw = GetParam();
    const std::string sel = tw.selector[0] ? std::string("#") + tw.selector : "";
    std::string kinds;
    EXPECT_EQ(twin_differences(data_path(tw.a) + sel, data_path(tw.b) + sel, tw.fields, &kinds), "");
    EXPECT_EQ(kinds, tw.kinds);
}

const FileTwin kFileTwins[] = {
    {"resp/RESP.ZH.ILSE1..EHE.response-3", "stationxml/station-3.xml", "",
     "PAZ PAZ FIR FIR FIR FIR FIR FIR FIR FIR FIR", kTwoFormats},
    {"resp/IUANMO.resp", "stationxml/IUANMO.xml", "", "PAZ FIR FIR", kTwoFormats},
    // A B058 alone as stage 1, a StageGain alone in the other.
    {"resp/130-01_PG1_FR1.resp", "stationxml/130-01_PG1_FR1.xml", "",
     "PAZ FIR FIR FIR FIR FIR FIR FIR FIR FIR FIR FIR FIR FIR", kTwoFormats},
    // A sensor alone, without a rate; lowercase units in the StationXML.
    {"more2/resp/CMG-3T_LP120_HF50_SG1500_STgroundVel.resp", "more2/stationxml/CMG-3T_LP120_HF50_SG1500_STgroundVel.xml",
     "", "PAZ", kTwoFormats},
    // One format: an epoch of nine, and a file of that epoch alone.
    {"resp/RESP.ANMO.IU._.BH_", "more2/resp/RESP.ANMO.IU.00.BHZ", "IU.ANMO.00.BHZ@2005,100", "PAZ FIR FIR FIR FIR FIR",
     kOneAmongOthers},
    {"stationxml/IU_ANMO_BH.xml", "more2/stationxml/IRIS_single_channel_with_response.xml", "IU.ANMO.10.BHZ@2013,001",
     "PAZ FIR FIR", kOneAmongOthers},
    // One format, CRLF line ends in the second.
    {"resp/RESP.NZ.CRLZ.10.HHZ", "more2/resp/RESP.NZ.CRLZ.10.HHZ.windows", "", "PAZ FIR FIR FIR FIR FIR", kOneFormat},
};

INSTANTIATE_TEST_SUITE_P(Files, RespXmlTwin, ::testing::ValuesIn(kFileTwins),
                         [](const ::testing::TestParamInfo<FileTwin> &i) {
                             std::string n = std::string(i.param.b).substr(std::string(i.param.b).rfind('/') + 1) +
                                             "_" + std::to_string(i.index);
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// --------------------------------------------------------------- SAC PZ

// How a SAC file rounds its roots: relative to the value (%e with `digits`
// decimals) or absolute (`digits` decimals after the point), plus a relative
// error of the writer's own conversion from Hz.
struct Rounding {
    bool relative;
    int digits;
    double conversion = 0;
    double root_error(cplx z) const {
        const double half = 0.5 * std::pow(10.0, -digits);
        if (z == cplx(0, 0)) return 0.0;  // origin roots are exact (often implicit)
        return (relative ? half * (std::abs(z.real()) + std::abs(z.imag())) : half * std::sqrt(2.0)) +
               conversion * std::abs(z);
    }
};

struct SacTwin {
    const char *twin;      // the full response, under tests/data
    const char *sacpz;     // under tests/data/sacpz
    const char *code;      // NET.STA.LOC.CHA
    const char *when;      // inside the epoch
    Rounding rounding;
    double constant_error; // relative rounding of CONSTANT and of the values it was made from
};

void PrintTo(const SacTwin &t, std::ostream *os) { *os << t.twin << "#" << t.code << "@" << t.when; }

const Rounding kExp6{true, 6};   // "+4.085840e+01"
// "-314.1590": four decimals, and the writer converted from Hz with
// 2 pi = 6.28318 (-50 Hz gives -314.1590, not -314.1593).
const Rounding kFixed4Hz{false, 4, (2 * std::numbers::pi - 6.28318) / (2 * std::numbers::pi)};

const SacTwin kSacTwins[] = {
    {"stationxml/IU_ANMO_BH.xml", "IU_ANMO_BH.sacpz", "IU.ANMO.00.BH1", "2012-03-12T20:28:00", kExp6, 1e-6},
    {"stationxml/IU_ANMO_BH.xml", "IU_ANMO_BH.sacpz", "IU.ANMO.00.BH2", "2012-03-12T20:28:00", kExp6, 1e-6},
    {"stationxml/IU_ANMO_BH.xml", "IU_ANMO_BH.sacpz", "IU.ANMO.00.BHZ", "2012-03-12T20:28:00", kExp6, 1e-6},
    {"stationxml/IU_ANMO_BH.xml", "IU_ANMO_BH.sacpz", "IU.ANMO.10.BH1", "2012-03-13T08:10:00", kExp6, 1e-6},
    {"stationxml/IU_ANMO_BH.xml", "IU_ANMO_BH.sacpz", "IU.ANMO.10.BH1", "2014-08-12T00:00:00", kExp6, 1e-6},
    {"stationxml/IU_ANMO_BH.xml", "IU_ANMO_BH.sacpz", "IU.ANMO.10.BH2", "2012-03-13T08:10:00", kExp6, 1e-6},
    {"stationxml/IU_ANMO_BH.xml", "IU_ANMO_BH.sacpz", "IU.ANMO.10.BH2", "2014-08-12T00:00:00", kExp6, 1e-6},
    {"stationxml/IU_ANMO_BH.xml", "IU_ANMO_BH.sacpz", "IU.ANMO.10.BHZ", "2012-03-13T08:10:00", kExp6, 1e-6},
    {"stationxml/IU_ANMO_BH.xml", "IU_ANMO_BH.sacpz", "IU.ANMO.10.BHZ", "2014-08-12T00:00:00", kExp6, 1e-6},
    // A headerless file: no channel, so the file is taken whole.  The RESP
    // stage is in Hz (s = i f); the SAC file has it in rad/s.
    {"resp/RESP.NZ.CRLZ.10.HHZ", "SAC_PZs_NZ_CRLZ_HHZ", "NZ.CRLZ.10.HHZ", "2003-03-12", kFixed4Hz, 1e-6},
};

// Each of got matched to a distinct nearest of want, within err(want).
template <class Err>
void expect_same_roots_within(const char *what, std::vector<cplx> got, std::vector<cplx> want, Err err) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (const cplx &g : got) {
        auto best = std::min_element(want.begin(), want.end(),
                                     [&](const cplx &x, const cplx &y) { return std::abs(x - g) < std::abs(y - g); });
        EXPECT_LE(std::abs(*best - g), err(*best) + 1e-300) << what << ": " << g << " against " << *best;
        want.erase(best);
    }
}

class SacPzTwin : public ::testing::TestWithParam<SacTwin> {};

TEST_P(SacPzTwin, AnalogResponseAgreesWithTheFullResponse) {
    const SacTwin &t = GetParam();
    const std::string twin = kData + "/" + t.twin;
    const std::string sac = kData + "/sacpz/" + t.sacpz;
    const bool headerless = std::string(t.sacpz) == "SAC_PZs_NZ_CRLZ_HHZ";
    const std::string sel = std::string("#") + t.code + "@" + t.when;
    std::string why;
    Response *full = load(twin + sel, &why);
    ASSERT_NE(full, nullptr) << why;
    Response *pz = load(headerless ? sac : sac + sel, &why);
    ASSERT_NE(pz, nullptr) << why;
    ASSERT_EQ(kinds(pz), "PAZ");
    ASSERT_GE(full->ngroups, 1);
    Response_group &analog = full->groups[0];
    ASSERT_EQ(analog.id, RESPONSE_PAZ);

    resp::Channel ch;
    try {
        ch = read_channel(twin, t.code, t.when);
    } catch (const resp::Error &e) {
        FAIL() << e.what();
    }
    ASSERT_TRUE(ch.has_sensitivity);
    const double sensitivity = ch.sensitivity;
    const double gain = analog.parameters->gain;

    // The roots and the constant, converted to rad/s where the stage is in Hz.
    const Paz *a = static_cast<const Paz *>(analog.pvt);
    const Paz *s = static_cast<const Paz *>(pz->groups[0].pvt);
    const bool hz = analog.parameters->transfer_hz != 0;
    const double unit = hz ? 2 * std::numbers::pi : 1.0;
    std::vector<cplx> want_p, want_z, got_p, got_z;
    for (int k = 0; k < a->npoles; ++k) want_p.push_back(c_of(a->poles[k]) * unit);
    for (int k = 0; k < a->nzeros; ++k) want_z.push_back(c_of(a->zeros[k]) * unit);
    want_z.push_back(0);  // displacement input
    for (int k = 0; k < s->npoles; ++k) got_p.push_back(c_of(s->poles[k]));
    for (int k = 0; k < s->nzeros; ++k) got_z.push_back(c_of(s->zeros[k]));
    auto err = [&](const cplx &z) { return t.rounding.root_error(z); };
    expect_same_roots_within("poles", got_p, want_p, err);
    expect_same_roots_within("zeros", got_z, want_z, err);
    const double a0_rad = a->normalization * std::pow(unit, a->npoles - a->nzeros);
    EXPECT_NEAR(s->normalization / (a0_rad * sensitivity), 1, t.constant_error)
        << "CONSTANT " << s->normalization << ", A0 " << a0_rad << " x sensitivity " << sensitivity;

    // The responses, within what the rounding of the SAC file allows.
    const double top = std::max(0.4 * final_sample_rate(full), 1.0);
    double worst = 0;
    for (double f : grid(1e-3, top, 80)) {
        const cplx iw(0, omega_of(f));
        const cplx want = iw * eval_group_at(&analog, f) / gain * sensitivity;
        const cplx got = eval_group_at(&pz->groups[0], f);
        double bound = t.constant_error;
        for (const cplx &p : got_p) bound += err(p) / std::abs(iw - p);
        for (const cplx &z : got_z) bound += err(z) / std::abs(iw - z);
        const double dev = std::abs(got / want - cplx(1, 0));
        worst = std::max(worst, dev / bound);
        EXPECT_LE(dev, bound) << f << " Hz: SAC PZ " << got << ", from the full response " << want;
    }
    RecordProperty("worst_deviation_over_rounding_bound", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Files, SacPzTwin, ::testing::ValuesIn(kSacTwins),
                         [](const ::testing::TestParamInfo<SacTwin> &i) {
                             std::string n = std::string(i.param.code) + "_" + std::to_string(i.index);
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

} // namespace
