// One channel written in two formats gives one response.
//
// RESP.ZH.ILSE1..EHE.response-3 and station-3.xml, IUANMO.resp and
// IUANMO.xml, and the two 130-01_PG1_FR1 files each hold one channel epoch
// in both formats: every group and every number must be the same, and so
// the whole response.  A SAC pole-zero file holds only the analog part, for
// displacement input, with CONSTANT = A0 x overall sensitivity (A0 in rad/s):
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

void expect_same_numbers(const char *what, const double *a, const double *b, int n) {
    for (int k = 0; k < n; ++k) EXPECT_EQ(a[k], b[k]) << what << "[" << k << "]";
}
void expect_same_roots(const char *what, const Complex_t *a, const Complex_t *b, int n) {
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(a[k].real, b[k].real) << what << "[" << k << "].real";
        EXPECT_EQ(a[k].imag, b[k].imag) << what << "[" << k << "].imag";
    }
}

struct FileTwin {
    const char *resp, *stationxml;  // under tests/data
    const char *kinds;
};

class RespXmlTwin : public ::testing::TestWithParam<FileTwin> {};

TEST_P(RespXmlTwin, GivesTheSameGroups) {
    const FileTwin &tw = GetParam();
    const std::string rname = kData + "/" + tw.resp;
    const std::string xname = kData + "/" + tw.stationxml;
    std::string why;
    Response *a = load(rname, &why);
    ASSERT_NE(a, nullptr) << why;
    Response *b = load(xname, &why);
    ASSERT_NE(b, nullptr) << why;
    ASSERT_EQ(kinds(a), kinds(b));
    EXPECT_EQ(kinds(a), tw.kinds);
    for (int i = 0; i < a->ngroups; ++i) {
        Response_group &ga = a->groups[i], &gb = b->groups[i];
        SCOPED_TRACE("group " + std::to_string(i) + " (stage " + std::to_string(ga.sequence) + ")");
        EXPECT_EQ(ga.sequence, gb.sequence);
        EXPECT_EQ(ga.id, gb.id);
        EXPECT_EQ(ga.apply, gb.apply);
        const Arr *pa = ga.parameters, *pb = gb.parameters;
        ASSERT_TRUE(pa && pb);
        EXPECT_EQ(pa->gain, pb->gain);
        EXPECT_EQ(pa->gain_frequency, pb->gain_frequency);
        EXPECT_EQ(pa->transfer_hz, pb->transfer_hz);
        EXPECT_EQ(pa->samplerate, pb->samplerate);
        EXPECT_EQ(pa->delay, pb->delay);
        EXPECT_EQ(pa->correction, pb->correction);
        // Units as each file writes them; the same unit either way.
        EXPECT_EQ(resp::normalize_unit(pa->input_units), resp::normalize_unit(pb->input_units));
        EXPECT_EQ(resp::normalize_unit(pa->output_units), resp::normalize_unit(pb->output_units));
        if (ga.id == RESPONSE_PAZ) {
            const Paz *x = static_cast<const Paz *>(ga.pvt), *y = static_cast<const Paz *>(gb.pvt);
            ASSERT_EQ(x->npoles, y->npoles);
            ASSERT_EQ(x->nzeros, y->nzeros);
            EXPECT_EQ(x->normalization, y->normalization);
            EXPECT_EQ(x->frequency, y->frequency);
            expect_same_roots("poles", x->poles, y->poles, x->npoles);
            expect_same_roots("pole_errors", x->pole_errors, y->pole_errors, x->npoles);
            expect_same_roots("zeros", x->zeros, y->zeros, x->nzeros);
            expect_same_roots("zero_errors", x->zero_errors, y->zero_errors, x->nzeros);
        } else if (ga.id == RESPONSE_FIR) {
            const Fir *x = static_cast<const Fir *>(ga.pvt), *y = static_cast<const Fir *>(gb.pvt);
            ASSERT_EQ(x->nnum, y->nnum);
            ASSERT_EQ(x->nden, y->nden);
            EXPECT_EQ(x->srate, y->srate);
            EXPECT_EQ(x->dec_factor, y->dec_factor);
            EXPECT_EQ(x->seed_dec_offset, y->seed_dec_offset);
            EXPECT_EQ(x->midpoint, y->midpoint);
            expect_same_numbers("num", x->num_coefs, y->num_coefs, x->nnum);
            expect_same_numbers("num_errors", x->num_coef_errors, y->num_coef_errors, x->nnum);
            expect_same_numbers("den", x->den_coefs, y->den_coefs, x->nden);
            expect_same_numbers("den_errors", x->den_coef_errors, y->den_coef_errors, x->nden);
        }
    }
    // The same numbers give the same response, bit for bit.
    for (double f : grid(1e-3, 50, 60)) {
        const cplx ra = eval_at(a, f), rb = eval_at(b, f);
        ASSERT_TRUE(std::isfinite(std::abs(ra))) << f << " Hz";
        EXPECT_EQ(ra, rb) << f << " Hz";
    }
}

const FileTwin kFileTwins[] = {
    {"resp/RESP.ZH.ILSE1..EHE.response-3", "stationxml/station-3.xml", "PAZ PAZ FIR FIR FIR FIR FIR FIR FIR FIR FIR"},
    {"resp/IUANMO.resp", "stationxml/IUANMO.xml", "PAZ FIR FIR"},
    // A B058 alone as stage 1, a StageGain alone in the other.
    {"resp/130-01_PG1_FR1.resp", "stationxml/130-01_PG1_FR1.xml",
     "PAZ FIR FIR FIR FIR FIR FIR FIR FIR FIR FIR FIR FIR FIR"},
};

INSTANTIATE_TEST_SUITE_P(Files, RespXmlTwin, ::testing::ValuesIn(kFileTwins),
                         [](const ::testing::TestParamInfo<FileTwin> &i) {
                             std::string n = std::string(i.param.stationxml).substr(11) + "_" + std::to_string(i.index);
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
