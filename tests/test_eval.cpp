// Evaluation of groups and responses against closed forms and independent
// computations.
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elog.h"
#include "helpers.hpp"
#include "channel/rules.hpp"
#include "load/load.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "response.h"

namespace {

using cd = std::complex<double>;
using resp::Kind;
using resp::Stage;

constexpr double kPi = 3.141592653589793;
const double kNaN = std::nan("");
const double kInf = INFINITY;

std::vector<resp::Cplx> cplx(const std::vector<cd> &v) {
    std::vector<resp::Cplx> r;
    for (auto c : v) r.push_back({c.real(), c.imag()});
    return r;
}

Stage paz(const std::vector<cd> &poles, const std::vector<cd> &zeros, double a0, bool hz = false,
          double gain = 1.0) {
    Stage s;
    s.kind = Kind::PAZ;
    s.sequence = 1;
    s.poles = cplx(poles);
    s.zeros = cplx(zeros);
    s.normalization = a0;
    s.transfer_hz = hz;
    s.gain = gain;
    return s;
}

Stage iir(const std::vector<cd> &poles, const std::vector<cd> &zeros, double a0, double rate) {
    Stage s = paz(poles, zeros, a0);
    s.kind = Kind::IIR;
    s.samplerate = rate;
    return s;
}

Stage fir(const std::vector<double> &num, double midpoint, double rate, const std::vector<double> &den = {}) {
    Stage s;
    s.kind = Kind::FIR;
    s.sequence = 2;
    s.num = num;
    s.den = den;
    s.midpoint = midpoint;
    s.samplerate = rate;
    return s;
}

Stage table(const std::vector<double> &f, const std::vector<double> &amp, const std::vector<double> &ph,
            Kind kind = Kind::FAP, int sequence = 3) {
    Stage s;
    s.kind = kind;
    s.sequence = sequence;
    s.freqs = f;
    s.amps = amp;
    s.phases = ph;
    return s;
}

Response *make(const std::vector<Stage> &stages, const std::string &name = "test.json") {
    resp::Channel c;
    c.stages = stages;
    as_written(c);
    return resp::build_response(c, name, name);
}

Response *make1(const Stage &s) { return make({s}); }

// Value of group i (expects success).
cd group(Response *r, int i, double omega) {
    double re = 7, im = 7;
    int rc = eval_response_group(omega, &r->groups[i], &re, &im);
    EXPECT_EQ(rc, RESPONSE_OK) << "omega " << omega << ": " << take_log();
    return {re, im};
}

cd whole(Response *r, double omega) {
    double re = 7, im = 7;
    int rc = eval_response(omega, r, &re, &im);
    EXPECT_EQ(rc, RESPONSE_OK) << "omega " << omega << ": " << take_log();
    return {re, im};
}

// Failure text of evaluating group i (or the whole response when i < 0).
std::string failure(Response *r, int i, double omega) {
    take_log();
    double re, im;
    int rc = i < 0 ? eval_response(omega, r, &re, &im) : eval_response_group(omega, &r->groups[i], &re, &im);
    EXPECT_EQ(rc, RESPONSE_ERR) << "omega " << omega;
    return take_log();
}

::testing::AssertionResult near(cd got, cd want, double tol, double scale = 0) {
    double err = std::abs(got - want), lim = tol * (scale > 0 ? scale : std::abs(want));
    if (err <= lim) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << " want " << want << " error " << err << " > "
                                         << lim;
}

// ---------------------------------------------------------------- analog

TEST(EvalPaz, OnePoleLowPassMatchesClosedForm) {
    const double wc = 2 * kPi * 0.5;
    Response *r = make1(paz({-wc}, {}, wc));
    for (double w : {0.0, 1e-6, 0.1, wc, 10.0, 1e3, 1e7}) {
        cd h = group(r, 0, w);
        double amp = 1 / std::sqrt(1 + (w / wc) * (w / wc)), ph = -std::atan(w / wc);
        EXPECT_TRUE(near(h, std::polar(amp, ph), 1e-14)) << "omega " << w;
    }
}

TEST(EvalPaz, SeismometerInRadiansAndInHertz) {
    struct Case {
        double f0, damping;
    } cases[] = {{1.0, 0.707}, {1 / 120.0, 0.7}, {0.05, 0.2}, {10.0, 1.0}};
    for (const auto &c : cases) {
        const double w0 = 2 * kPi * c.f0;
        const double h = c.damping, q = std::sqrt(1 - h * h);
        std::vector<cd> poles = {{-h * w0, q * w0}, {-h * w0, -q * w0}};
        std::vector<cd> hzpoles = {poles[0] / (2 * kPi), poles[1] / (2 * kPi)};
        Response *r = make({paz(poles, {0.0, 0.0}, 1.0), paz(hzpoles, {0.0, 0.0}, 1.0, true)});
        for (double w : {1e-3 * w0, 0.5 * w0, w0, 2 * w0, 1e3 * w0}) {
            // H = -w^2 / (w0^2 - w^2 + 2 i h w0 w)
            double re = w0 * w0 - w * w, im = 2 * h * w0 * w;
            cd want = std::polar(w * w / std::hypot(re, im), kPi - std::atan2(im, re));
            EXPECT_TRUE(near(group(r, 0, w), want, 1e-13)) << "rad/s f0 " << c.f0 << " h " << h << " omega " << w;
            EXPECT_TRUE(near(group(r, 1, w), want, 1e-13)) << "Hz f0 " << c.f0 << " h " << h << " omega " << w;
        }
    }
}

// Long products: the value is checked through logarithms, which no ordering
// of the product can overflow.
TEST(EvalPaz, ManyPolesStayFinite) {
    struct Case {
        const char *what;
        cd pole, zero;
        int np, nz;
        double a0;
        bool hz;
        double f;
    } cases[] = {
        {"20 poles, Hz, 1e4 Hz", {-1e4, 0}, {}, 20, 0, 1e80, true, 1e4},
        {"20 poles, rad/s, 1e4 Hz", {-2e4, 3e4}, {}, 20, 0, 1e90, false, 1e4},
        {"20 poles and 20 far zeros", {-6e4, 0}, {-1e16, 0}, 20, 20, 1e-220, false, 1e4},
        {"40 far poles, huge A0", {-1e8, 0}, {}, 40, 0, 1e300, false, 1e4},
        {"poles and zeros near 1e200", {-1e200, 2e200}, {-3e200, -1e200}, 2, 2, 1.0, false, 1.0},
        {"poles near 1e200, fewer zeros", {-2e200, -1e200}, {-1e200, 1e200}, 3, 1, 1e300, false, 1.0},
        {"poles and zeros near 1e-200 at 0 Hz", {-1e-200, 2e-200}, {-3e-200, 1e-200}, 3, 3, 1.0, false, 0.0},
    };
    for (const auto &c : cases) {
        Response *r = make1(paz(std::vector<cd>(c.np, c.pole), std::vector<cd>(c.nz, c.zero), c.a0, c.hz));
        const double w = 2 * kPi * c.f;
        const cd s(0, c.hz ? c.f : w);
        double logamp = std::log(c.a0) - c.np * std::log(std::abs(s - c.pole));
        double ph = -c.np * std::arg(s - c.pole);
        if (c.nz) logamp += c.nz * std::log(std::abs(s - c.zero)), ph += c.nz * std::arg(s - c.zero);
        cd h = group(r, 0, w);
        EXPECT_TRUE(std::isfinite(h.real()) && std::isfinite(h.imag())) << c.what << ": " << h;
        EXPECT_TRUE(near(h, std::polar(std::exp(logamp), ph), 1e-12)) << c.what;
    }
}

// Zero signs at omega = 0 come out as real arithmetic gives them.
TEST(EvalPaz, ExactValuesAndZeroSignsAtZeroFrequency) {
    struct Case {
        const char *what;
        std::vector<cd> zeros;
        double gain;
        double re, im;
    } cases[] = {
        {"3+4i", {{-3, -4}}, 1, 3, 4},      {"-1+0i", {{1, 0}}, 1, -1, 0.0},
        {"-1-0i (gain -1)", {}, -1, -1, -0.0}, {"0-1i", {{0, 1}}, 1, 0.0, -1},
        {"1+1i", {{-1, -1}}, 1, 1, 1},      {"0+0i", {{0, 0}}, 1, 0.0, 0.0},
    };
    for (const auto &c : cases) {
        Response *r = make1(paz({}, c.zeros, 1.0, false, c.gain));
        for (cd h : {group(r, 0, 0.0), whole(r, 0.0)}) {
            EXPECT_TRUE(h.real() == c.re && h.imag() == c.im && std::signbit(h.real()) == std::signbit(c.re) &&
                        std::signbit(h.imag()) == std::signbit(c.im))
                << c.what << ": got " << h;
        }
    }
}

// The pole-zero record is read at each call (the caller may reorder it).
TEST(EvalPaz, ReadsThePolesAtEachCall) {
    Response *r = make1(paz({-1.0, {-2, 3}, {-2, -3}}, {0.0}, 5.0));
    Paz *p = static_cast<Paz *>(r->groups[0].pvt);
    const cd before = group(r, 0, 1.7);
    std::swap(p->poles[0], p->poles[2]);
    EXPECT_TRUE(near(group(r, 0, 1.7), before, 1e-15));
    p->poles[1].real = -20;
    const cd s(0, 1.7);
    EXPECT_TRUE(near(group(r, 0, 1.7), 5.0 * s / ((s + 1.0) * (s - cd(-20, 3)) * (s - cd(-2, -3))), 1e-14));
}

// ---------------------------------------------------------------- digital

TEST(EvalDigital, ClosedForms) {
    const double rate = 200, T = 1 / rate;
    Response *r = make({fir({0.5, 0.5}, 0.5, rate), iir({0.6}, {0.0}, 1.0, rate),
                        fir({0, 0, 0, 1, 0, 0, 0, 0}, 1.0, rate), fir({0.5, 0.5}, 0.0, rate),
                        fir({1.0}, 0.0, rate, {1.0, -0.5})});
    for (double w : {0.0, 1.0, 100.0, 600.0, kPi * rate, 2000.0, 1e5}) {
        const double th = w * T;
        // two-tap average about its midpoint: real cos(wT/2)
        cd h = group(r, 0, w);
        EXPECT_TRUE(near(h, std::cos(th / 2), 1e-15, 1)) << "average, omega " << w;
        EXPECT_EQ(h.imag(), 0.0) << "average, omega " << w;
        // one-pole IIR z / (z - a)
        const double a = 0.6;
        cd want = std::polar(1 / std::sqrt(1 - 2 * a * std::cos(th) + a * a),
                             -std::atan2(a * std::sin(th), 1 - a * std::cos(th)));
        EXPECT_TRUE(near(group(r, 1, w), want, 1e-14)) << "IIR, omega " << w;
        // pure delay of 3 samples referenced to sample 1: phase -w (3 - 1) T
        EXPECT_TRUE(near(group(r, 2, w), std::polar(1.0, -2 * th), 1e-15, 1)) << "delay, omega " << w;
        // the average referenced to sample 0: extra half-sample delay
        EXPECT_TRUE(near(group(r, 3, w), std::cos(th / 2) * std::polar(1.0, -th / 2), 1e-15, 1))
            << "average at 0, omega " << w;
        // recursive coefficients 1 / (1 - 0.5 e^{-i wT})
        EXPECT_TRUE(near(group(r, 4, w), 1.0 / (1.0 - 0.5 * std::polar(1.0, -th)), 1e-15))
            << "recursive, omega " << w;
    }
}

// Sum b_k e^{-i (k - m) theta} in long double, term by term.
cd direct(const std::vector<double> &b, double m, double theta) {
    long double re = 0, im = 0;
    for (std::size_t k = 0; k < b.size(); ++k) {
        long double x = (static_cast<long double>(k) - m) * static_cast<long double>(theta);
        re += b[k] * std::cos(x);
        im -= b[k] * std::sin(x);
    }
    return {static_cast<double>(re), static_cast<double>(im)};
}

// Every length (partial blocks of the interleaved sums), symmetric or not,
// on both sides of the longest chains Clenshaw's recurrence takes (16 steps
// of 8: 128 taps, or 256 symmetric ones), at angles on both sides of
// Reinsch's shift and beyond Nyquist.
TEST(EvalDigital, FirMatchesDirectSum) {
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> u(-1, 1);
    const double rate = 40;
    std::vector<int> lengths;
    for (int n = 1; n <= 18; ++n) lengths.push_back(n);
    for (int n : {31, 64, 65, 72, 127, 128, 129, 251, 256, 257, 272, 273}) lengths.push_back(n);
    for (int n : lengths) {
        std::vector<double> b(n), s(n);
        double sum = 0;
        for (int k = 0; k < n; ++k) b[k] = u(gen), sum += std::fabs(b[k]);
        for (int k = 0; k < n; ++k) s[k] = s[n - 1 - k] = b[k];
        const double mid = (n - 1) / 2.0;
        Response *r = make({fir(b, 0.0, rate), fir(b, 3.25, rate), fir(s, mid, rate)});
        for (double th : {1e-7, 1e-3, 0.05, 0.2, 0.4, 1.0, 2.0, 3.1, kPi, 4.0, 100.0, -0.3}) {
            const double w = th * rate;
            const double theta = w * (1 / rate);
            EXPECT_TRUE(near(group(r, 0, w), direct(b, 0.0, theta), 1e-14, sum)) << "n " << n << " theta " << th;
            EXPECT_TRUE(near(group(r, 1, w), direct(b, 3.25, theta), 1e-14, sum)) << "n " << n << " theta " << th;
            cd h = group(r, 2, w);
            EXPECT_TRUE(near(h, direct(s, mid, theta), 1e-14, 2 * sum)) << "symmetric n " << n << " theta " << th;
            EXPECT_EQ(h.imag(), 0.0) << "symmetric n " << n << " theta " << th;
        }
    }
}

// A whole response derives each digital stage's e^{i omega T} from one
// reference angle when its interval is a whole multiple of the smallest;
// its value must agree with the product of the groups evaluated one by one
// (each from its own sin and cos) to a few ulps times that multiple, from
// 1e-6 Hz to far beyond every Nyquist frequency.
TEST(EvalResponse, SharedAngleMatchesGroupByGroup) {
    std::mt19937 gen(777);
    std::uniform_real_distribution<double> u(-1, 1);
    auto taps = [&](int n, bool symmetric) {
        std::vector<double> b(n);
        for (int k = 0; k < n; ++k) b[k] = u(gen);
        if (symmetric)
            for (int k = 0; k < n / 2; ++k) b[n - 1 - k] = b[k];
        return b;
    };
    auto abs_sum = [](const std::vector<double> &b) {
        double s = 0;
        for (double v : b) s += std::fabs(v);
        return s;
    };
    struct Case {
        const char *what;
        std::vector<double> rates;  // per FIR stage; an IIR at the last rate follows
        int kmax;                   // largest interval ratio of the case
    } cases[] = {
        {"decimation by 4", {5120, 1280, 320, 80}, 64},
        {"factors 16, 4, 2, 2 after a 1-tap stage", {5120, 5120, 320, 80, 40}, 128},
        {"factors 3 and 5", {3000, 1000, 200}, 15},
        {"ratio not a whole number", {100, 30, 7}, 1},
        {"ratio too large to share", {40000, 1}, 1},
    };
    for (const auto &c : cases) {
        std::vector<Stage> stages = {paz({{-0.0139, 0.01}, {-0.0139, -0.01}, -31.6}, {0.0, 0.0}, 3.5e3)};
        std::vector<double> scales = {0};
        int nmax = 1;
        for (std::size_t i = 0; i < c.rates.size(); ++i) {
            const int n = i == 1 && c.rates[0] == c.rates[1] ? 1 : std::vector<int>{64, 71, 72, 23, 36}[i % 5];
            const bool sym = i % 3 != 2;
            std::vector<double> b = taps(n, sym);
            stages.push_back(fir(b, sym ? (n - 1) / 2.0 : 1.5, c.rates[i]));
            scales.push_back(2 * abs_sum(b));
            nmax = std::max(nmax, n);
        }
        // Its zero at z = -1 is hit exactly at multiples of the rate: scaled
        // by a bound of 0.3 * 2 / (1 - |p|)^2 on the unit circle, not by |H|.
        stages.push_back(iir({{0.5, 0.2}, {0.5, -0.2}}, {-1.0}, 0.3, c.rates.back()));
        scales.push_back(3.0);
        Response *r = make(stages);
        for (double f : {1e-6, 1e-3, 0.5, 7.3, 19.9, 20.0, 1000.0, 2559.0, 2560.0, 4e4, 1e6}) {
            const double w = 2 * kPi * f;
            cd want = 1, scale = 1;
            for (int g = 0; g < r->ngroups; ++g) {
                const cd h = group(r, g, w);
                want *= h;
                scale *= scales[g] > 0 ? scales[g] : std::abs(h);
            }
            // Angle error of a few ulps * k, times the sums' derivative bound.
            const double theta = w / c.rates.back();
            const double tol = 16 * DBL_EPSILON * c.kmax * (1 + theta * nmax);
            const cd got = whole(r, w);
            EXPECT_TRUE(near(got, want, tol, std::abs(scale))) << c.what << ", " << f << " Hz";
            if (c.kmax == 1) {
                EXPECT_EQ(got, want) << c.what << ", " << f << " Hz: not the direct path";
            }
        }
    }
}

// The symmetric FIRs that share the angle are summed together in one loop;
// the whole response must still be the product of its applied groups, with
// stages left out at load (apply = 0) or after it, one or several packs of
// them, taps odd and even, from 1e-6 Hz to far beyond every Nyquist frequency.
TEST(EvalResponse, SymmetricFirBlockMatchesGroupByGroup) {
    std::mt19937 gen(4242);
    std::uniform_real_distribution<double> u(-1, 1);
    struct Case {
        const char *what;
        std::vector<int> taps;     // symmetric FIR stages, in order
        std::vector<int> factors;  // each stage's rate is the previous one's / factor
        std::vector<int> off;      // stages built with apply = 0
        int kmax;                  // largest interval ratio
    } cases[] = {
        {"one stage of 251 taps", {251}, {1}, {}, 1},
        {"two stages, 31 and 64 taps", {31, 64}, {1, 2}, {}, 2},
        {"four stages, one left out", {64, 72, 64, 64}, {1, 4, 4, 4}, {2}, 64},
        {"five stages of 1, 2, 3, 72, 251 taps", {1, 2, 3, 72, 251}, {1, 2, 1, 4, 2}, {}, 16},
        {"five stages, first and last left out", {64, 3, 31, 2, 72}, {1, 1, 2, 2, 2}, {0, 4}, 8},
        {"nine stages", {2, 3, 31, 64, 72, 3, 2, 31, 64}, {1, 1, 2, 1, 2, 1, 1, 2, 1}, {5}, 8},
    };
    for (const auto &c : cases) {
        std::vector<Stage> stages = {paz({{-0.0139, 0.01}, {-0.0139, -0.01}, -31.6}, {0.0, 0.0}, 3.5e3)};
        std::vector<double> scales = {0};
        double rate = 5120;
        int nmax = 1;
        for (std::size_t i = 0; i < c.taps.size(); ++i) {
            const int n = c.taps[i];
            std::vector<double> b(n);
            double sum = 0;
            for (int k = 0; k < n; ++k) b[k] = u(gen);
            for (int k = 0; k < n / 2; ++k) b[n - 1 - k] = b[k];
            for (double v : b) sum += std::fabs(v);
            rate /= c.factors[i];
            stages.push_back(fir(b, (n - 1) / 2.0, rate));
            stages.back().gain = 0.5 + i;
            for (int o : c.off)
                if (o == static_cast<int>(i)) stages.back().apply = 0;
            scales.push_back(2 * sum * stages.back().gain);
            nmax = std::max(nmax, n);
        }
        Response *r = make(stages);
        auto check = [&](const std::string &what) {
            for (double f : {1e-6, 1e-3, 0.5, 7.3, 19.9, 20.0, 1000.0, 2559.0, 2560.0, 4e4, 1e6}) {
                const double w = 2 * kPi * f;
                cd want = 1, scale = 1;
                for (int g = 0; g < r->ngroups; ++g) {
                    if (!r->groups[g].apply) continue;
                    const cd h = group(r, g, w);
                    want *= h;
                    scale *= scales[g] > 0 ? scales[g] : std::abs(h);
                }
                const double theta = w / rate;
                const double tol = 16 * DBL_EPSILON * c.kmax * (1 + theta * nmax);
                EXPECT_TRUE(near(whole(r, w), want, tol, std::abs(scale))) << what << ", " << f << " Hz";
            }
        };
        check(c.what);
        // Left out, or put back, after load: each applied group still counts once.
        for (int g = 1; g < r->ngroups; ++g) {
            r->groups[g].apply = !r->groups[g].apply;
            check(std::string(c.what) + ", apply of group " + std::to_string(g) + " flipped");
            r->groups[g].apply = !r->groups[g].apply;
        }
    }
}

// A one-tap FIR in a whole response is exactly its tap times its gain, and
// fails as its group does when its rate or its record is unusable.
TEST(EvalResponse, OneTapFirFactor) {
    struct Case {
        double tap, gain, rate;
    } cases[] = {
        {0.75, 3.0, 100},
        {-2.5, 1.0, 40},
        {1.0, -0.0, 40},  // zero signs as a real product gives them
        {0.5, 2.0, 0},    // without a rate: one tap needs none
        {0.5, 2.0, -1},
    };
    for (const auto &c : cases) {
        Stage s = fir({c.tap}, 0, c.rate);
        s.gain = c.gain;
        Response *r = make({paz({-1.0}, {}, 2.0), s});
        for (double w : {0.0, 1.0, 1e3}) {
            const cd p = group(r, 0, w), f = group(r, 1, w), h = whole(r, w);
            EXPECT_EQ(f, cd(c.tap * c.gain, 0.0 * c.gain)) << "tap " << c.tap << " omega " << w;
            EXPECT_EQ(std::signbit(f.imag()), std::signbit(0.0 * c.gain)) << "tap " << c.tap;
            EXPECT_EQ(h, p * f) << "tap " << c.tap << " omega " << w;
            EXPECT_EQ(std::signbit(h.imag()), std::signbit((p * f).imag())) << "tap " << c.tap << " omega " << w;
        }
    }
    // A record without its coefficient array, in a group the library did
    // not build: the group's failure.
    Response *r = make({paz({-1.0}, {}, 2.0), fir({0.5}, 0, 100)});
    Fir *f = static_cast<Fir *>(r->groups[1].pvt);
    r->groups[1].parameters = nullptr;
    f->num_coefs = nullptr;
    EXPECT_EQ(failure(r, 1, 1.0), "stage 2: the stage has no coefficients record");
    EXPECT_NE(failure(r, -1, 1.0).find("stage 2: the stage has no coefficients record"), std::string::npos);
}

TEST(EvalDigital, MissingSampleRateFails) {
    Response *r = make({fir({0.5, 0.5}, 0.5, 0.0), iir({0.5}, {}, 1.0, -5)});
    EXPECT_EQ(failure(r, 0, 1.0), "stage 2: the input sample rate (0 Hz) is not a positive number");
    EXPECT_EQ(failure(r, 1, 1.0), "stage 1: the input sample rate (-5 Hz) is not a positive number");
}

// ---------------------------------------------------------------- tables

// Natural cubic spline through (x, y), by a dense solve of the full system
// and the polynomial form on each interval.
double spline(const std::vector<double> &x, const std::vector<double> &y, double at) {
    const std::size_t n = x.size();
    std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
    a[0][0] = 1;
    a[n - 1][n - 1] = 1;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
        a[i][i - 1] = h0;
        a[i][i] = 2 * (h0 + h1);
        a[i][i + 1] = h1;
        a[i][n] = 6 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
    }
    for (std::size_t c = 0; c < n; ++c) {  // Gauss-Jordan with partial pivoting
        std::size_t p = c;
        for (std::size_t i = c; i < n; ++i)
            if (std::fabs(a[i][c]) > std::fabs(a[p][c])) p = i;
        std::swap(a[c], a[p]);
        for (std::size_t i = 0; i < n; ++i)
            if (i != c) {
                double f = a[i][c] / a[c][c];
                for (std::size_t j = c; j <= n; ++j) a[i][j] -= f * a[c][j];
            }
    }
    std::vector<double> m(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = a[i][n] / a[i][i];
    std::size_t k = 0;
    while (k + 2 < n && at > x[k + 1]) ++k;
    double h = x[k + 1] - x[k], t = at - x[k];
    double b = (y[k + 1] - y[k]) / h - h * (2 * m[k] + m[k + 1]) / 6;
    return y[k] + t * (b + t * (m[k] / 2 + t * (m[k + 1] - m[k]) / (6 * h)));
}

const std::vector<double> kF = {0.01, 0.1, 0.5, 2, 3, 20, 100};
const std::vector<double> kAmp = {1e-3, 0.1, 0.9, 1.0, 0.8, 0.7, 0.05};
const std::vector<double> kPhase = {90, 0, -90, -170, 175, 180, -180};  // wraps at 2 -> 3 Hz
const std::vector<double> kUnwrapped = {90, 0, -90, -170, -185, -180, -180};

std::vector<double> reversed(std::vector<double> v) { return {v.rbegin(), v.rend()}; }

TEST(EvalTable, ExactAtRowsAndSplineBetween) {
    Response *r = make({table(kF, kAmp, kPhase), table(kF, kAmp, kPhase, Kind::FAP2),
                        table(reversed(kF), reversed(kAmp), reversed(kPhase))});
    // Rows: amplitude times e^{i phase}, exact at multiples of 90 degrees,
    // with omega formed either way.
    struct Row {
        int i;
        double re, im;
    } rows[] = {{0, 0.0, 1e-3}, {1, 0.1, 0.0}, {2, 0.0, -0.9}, {5, -0.7, 0.0}, {6, -0.05, -0.0}};
    for (const auto &row : rows)
        for (double w : {(kF[row.i] * 2) * kPi, 2 * kPi * kF[row.i]})
            for (int g = 0; g < 3; ++g) {
                cd h = group(r, g, w);
                EXPECT_TRUE(h.real() == row.re && h.imag() == row.im && std::signbit(h.imag()) == std::signbit(row.im))
                    << "group " << g << " row " << row.i << " omega " << w << ": got " << h;
            }
    cd h170 = group(r, 0, (kF[3] * 2) * kPi);
    EXPECT_TRUE(near(h170, std::polar(1.0, -170 * kPi / 180), 2e-16)) << h170;
    // Between rows: the splines of amplitude and unwrapped phase over f.
    for (double f : {0.02, 0.3, 1.0, 2.5, 2.99, 10.0, 99.0}) {
        cd want = std::polar(spline(kF, kAmp, f), spline(kF, kUnwrapped, f) * kPi / 180);
        for (int g = 0; g < 3; ++g)
            EXPECT_TRUE(near(group(r, g, 2 * kPi * f), want, 1e-12)) << "group " << g << " f " << f;
        EXPECT_EQ(group(r, 0, 2 * kPi * f), group(r, 2, 2 * kPi * f)) << "decreasing table, f " << f;
    }
}

TEST(EvalTable, HandWorkedThreeRows) {
    // Rows (0,0) (1,1) (2,0) in Hz: M1 = -3, so at f = 0.5 the value is
    // 0.5 - (0.125 - 0.5) * 3 / 6 = 0.6875; the phase rows 0, 90, 0 give 61.875.
    Response *r = make1(table({0, 1, 2}, {0, 1, 0}, {0, 90, 0}));
    EXPECT_TRUE(near(group(r, 0, 2 * kPi * 0.5), std::polar(0.6875, 61.875 * kPi / 180), 1e-14));
    EXPECT_TRUE(near(group(r, 0, 2 * kPi * 1.5), std::polar(0.6875, 61.875 * kPi / 180), 1e-14));
}

TEST(EvalTable, Failures) {
    Response *r = make({table({0.01, 1, 100}, {1, 1, 1}, {0, 0, 0}), table({1, 3, 2}, {1, 1, 1}, {0, 0, 0}),
                        table({}, {}, {})});
    EXPECT_EQ(failure(r, 0, 2 * kPi * 150), "stage 3: 150 Hz lies outside the response table (0.01 to 100 Hz)");
    EXPECT_EQ(failure(r, 0, 2 * kPi * 0.001),
              "stage 3: 0.001 Hz lies outside the response table (0.01 to 100 Hz)");
    EXPECT_EQ(failure(r, 1, 2 * kPi * 1.5),
              "stage 3: the response table frequencies are neither increasing nor decreasing");
    EXPECT_EQ(failure(r, 2, 1.0), "stage 3: the response table is empty");
}

// Phases a double holds but whose steps it does not (valid JSON): the table
// cannot be unwrapped, at a row or between rows.
TEST(EvalTable, PhasesThatDoNotUnwrap) {
    for (const char *type : {"FAP", "FAP2"}) {
        const std::string path = ::testing::TempDir() + "/huge_phases_" + type + ".json";
        std::ofstream(path) << R"({"format": "response/1", "stages": [{"type": ")" << type
                            << R"(", "frequencies": [0.1, 1, 10], "amplitudes": [1, 1, 1],)"
                            << R"( "phases": [1e308, -1e308, 1e308]}]})";
        Response *r = nullptr;
        ASSERT_EQ(get_response(path.c_str(), &r), RESPONSE_OK) << take_log();
        for (double f : {0.1, 0.5, 3.0})
            EXPECT_EQ(failure(r, 0, 2 * kPi * f), "stage 1: the response table phases do not unwrap to finite values")
                << type << ", " << f << " Hz";
    }
}

// ---------------------------------------------------------------- whole responses and edges

TEST(EvalResponse, ProductOfAppliedGroups) {
    Stage a = paz({-1.0}, {}, 1.0, false, 3.0), b = paz({-2.0}, {}, 2.0, false, -0.5), skipped = a;
    skipped.apply = 0;
    skipped.gain = 1e6;
    Response *r = make({a, skipped, b});
    for (double w : {0.0, 0.5, 10.0}) {
        cd s(0, w);
        EXPECT_TRUE(near(whole(r, w), 3.0 / (s + 1.0) * (-0.5 * 2.0) / (s + 2.0), 1e-15)) << "omega " << w;
    }
    Response *empty = make({});
    cd one = whole(empty, 12.0);
    EXPECT_TRUE(one.real() == 1 && one.imag() == 0 && !std::signbit(one.imag()));
}

TEST(EvalResponse, FailingGroupFailsTheResponse) {
    Stage poly;
    poly.kind = Kind::POLYNOMIAL;
    poly.sequence = 1;
    poly.coefficients = {0, 1};
    Response *r = make({poly}, "poly.json");
    EXPECT_EQ(failure(r, 0, 1.0), "stage 1 is a polynomial stage: it has no frequency response");
    EXPECT_EQ(failure(r, -1, 2 * kPi * 2.5),
              "stage 1 is a polynomial stage: it has no frequency response\n"
              "eval_response: cannot evaluate 'poly.json' at 2.5 Hz");
    r->groups[0].apply = 0;
    EXPECT_EQ(whole(r, 1.0), cd(1, 0));
}

TEST(EvalResponse, NonFiniteAndNegativeOmega) {
    Response *r = make({paz({-1.0, {-2, 3}, {-2, -3}}, {0.0}, 5.0), fir({0.1, 0.7, 0.3}, 0.0, 100),
                        fir({0.25, 0.5, 0.25}, 1.0, 100), iir({{0.5, 0.2}, {0.5, -0.2}}, {0.1}, 2.0, 100),
                        table(kF, kAmp, kPhase), paz({}, {}, 1.0)});
    for (int g = 0; g < r->ngroups; ++g) {
        for (double w : {kNaN, kInf, -kInf}) {
            cd h = group(r, g, w);
            EXPECT_TRUE(std::isnan(h.real()) && std::isnan(h.imag())) << "group " << g << " omega " << w;
        }
        for (double w : {0.3, 2 * kPi * 0.5, 2 * kPi * 2.5, 2 * kPi * 100}) {
            cd pos = group(r, g, w), neg = group(r, g, -w);
            EXPECT_TRUE(near(neg, std::conj(pos), 1e-15, std::abs(pos) + 1e-300)) << "group " << g << " omega " << w;
        }
    }
    cd h = whole(r, kNaN);
    EXPECT_TRUE(std::isnan(h.real()) && std::isnan(h.imag()));
    // A pole on the evaluation point gives an infinite value, not a failure.
    h = group(make1(paz({0.0}, {}, 2.0)), 0, 0.0);
    EXPECT_TRUE(std::isinf(h.real())) << h;
}

TEST(EvalResponse, NullArgumentsAndUnknownType) {
    Response *r = make1(paz({-1.0}, {}, 1.0));
    double re, im;
    take_log();
    // Each call's log holds its own failure alone.
    Response_group *g0 = &r->groups[0];
    const struct {
        int (*call)(Response *, Response_group *, double *, double *);
        const char *log;
    } bad[] = {
        {[](Response *, Response_group *, double *x, double *y) { return eval_response(1.0, nullptr, x, y); },
         "eval_response: no response"},
        {[](Response *q, Response_group *, double *, double *y) { return eval_response(1.0, q, nullptr, y); },
         "eval_response: no place for the result"},
        {[](Response *q, Response_group *, double *x, double *) { return eval_response(1.0, q, x, nullptr); },
         "eval_response: no place for the result"},
        {[](Response *, Response_group *, double *x, double *y) { return eval_response_group(1.0, nullptr, x, y); },
         "eval_response_group: no group"},
        {[](Response *, Response_group *q, double *, double *y) { return eval_response_group(1.0, q, nullptr, y); },
         "eval_response_group: no place for the result"},
    };
    for (const auto &b : bad) {
        EXPECT_EQ(b.call(r, g0, &re, &im), RESPONSE_ERR) << b.log;
        EXPECT_EQ(take_log(), b.log);
    }
    Response_group g = r->groups[0];
    g.id = 9;
    EXPECT_EQ(eval_response_group(1.0, &g, &re, &im), RESPONSE_ERR);
    EXPECT_EQ(take_log(), "stage 1: unknown group type 9");
    g = r->groups[0];
    g.pvt = nullptr;
    EXPECT_EQ(eval_response_group(1.0, &g, &re, &im), RESPONSE_ERR);
    EXPECT_EQ(take_log(), "stage 1: the stage has no poles and zeros record");
}

// Groups whose parameters were not built by the library: gain 1, values
// computed from the records alone where they suffice.
TEST(EvalResponse, GroupsWithoutParameters) {
    Stage p = paz({-1.0}, {}, 4.0, false, 10.0);
    Response *r = make({p, fir({0.2, 0.5, 0.3}, 0.0, 50.0), table(kF, kAmp, kPhase), iir({0.5}, {}, 1, 10)});
    std::vector<cd> with;
    for (int g = 0; g < 3; ++g) with.push_back(group(r, g, 2 * kPi * 2.5));
    for (int g = 0; g < 4; ++g) r->groups[g].parameters = nullptr;
    EXPECT_TRUE(near(group(r, 0, 2 * kPi * 2.5), with[0] / 10.0, 1e-15));
    EXPECT_TRUE(near(group(r, 1, 2 * kPi * 2.5), with[1], 1e-15));
    EXPECT_TRUE(near(group(r, 2, 2 * kPi * 2.5), with[2], 1e-15));
    EXPECT_EQ(failure(r, 3, 1.0), "stage 1: the input sample rate is unknown");
}

// A whole response whose groups' parameters are not the library's: each
// group evaluates from its records, the whole is their product, and a
// group that cannot be evaluated so fails the whole with its message.
TEST(EvalResponse, WholeResponsesOfGroupsWithoutParameters) {
    struct Case {
        const char *what;
        std::vector<Stage> stages;
        const char *fails;  // the whole response's failure, or null
    } cases[] = {
        {"PAZ and FIRs", {paz({-1.0}, {}, 4.0), fir({0.2, 0.5, 0.3}, 0.0, 50.0), fir({0.25, 0.5, 0.25}, 1.0, 50.0)},
         nullptr},
        {"PAZ and a general FIR with a denominator", {paz({-2.0}, {0.0}, 3.0), fir({1.0}, 0.0, 40.0, {1.0, -0.5})},
         nullptr},
        {"an IIR", {paz({-1.0}, {}, 4.0), iir({0.5}, {}, 1, 10)}, "stage 1: the input sample rate is unknown\n"},
    };
    for (const auto &c : cases) {
        Response *r = make(c.stages);
        for (int g = 0; g < r->ngroups; ++g) r->groups[g].parameters = nullptr;
        for (double f : {0.0, 0.3, 2.5}) {
            const double w = 2 * kPi * f;
            if (c.fails) {
                EXPECT_EQ(failure(r, -1, w).substr(0, std::strlen(c.fails)), c.fails) << c.what;
                continue;
            }
            cd want = group(r, 0, w);
            for (int g = 1; g < r->ngroups; ++g) want *= group(r, g, w);
            EXPECT_EQ(whole(r, w), want) << c.what << ", " << f << " Hz";
        }
    }
}

} // namespace
