// The evaluator's fast paths give the bits of its general ones: the
// whole-response plan against the group-by-group loop, the AVX2 routines
// against their SSE2 forms, and its own sine and cosine against long double.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eval.hpp"
#include "model.hpp"
#include "helpers.hpp"
#include "response.h"
#include "sincos.hpp"

namespace {

using resp::Kind;
using resp::Stage;

constexpr double kPi = 3.141592653589793;

Stage paz_stage(bool hz, double gain) {
    Stage s;
    s.kind = Kind::PAZ;
    s.sequence = 1;
    s.poles = {{-0.037, 0.037}, {-0.037, -0.037}, {-251.3, 0}, {-131.0, -467.3}, {-131.0, 467.3}};
    s.zeros = {{0, 0}, {0, 0}};
    s.normalization = 2.3e17;
    s.transfer_hz = hz;
    s.gain = gain;
    return s;
}

Stage fir_stage(int n, double rate, std::mt19937 &gen) {
    std::uniform_real_distribution<double> u(-1, 1);
    Stage s;
    s.kind = Kind::FIR;
    s.sequence = 2;
    s.num.resize(n);
    for (int k = 0; k < n; ++k) s.num[k] = u(gen);
    for (int k = 0; k < n / 2; ++k) s.num[n - 1 - k] = s.num[k];
    s.midpoint = (n - 1) / 2.0;
    s.samplerate = rate;
    s.gain = 0.75;
    return s;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Value {
    int rc;
    double re, im;
};

Value eval(Response *r, double omega) {
    Value v{0, 7, 7};
    v.rc = eval_response(omega, r, &v.re, &v.im);
    return v;
}

// The response's symmetric block, if it has one.
resp::SymBlock *block_of(Response *r) {
    for (int i = 0; i < r->ngroups; ++i) {
        const Arr *a = r->groups[i].parameters;
        if (a && a->prep && a->prep->block) return const_cast<resp::SymBlock *>(a->prep->block);
    }
    return nullptr;
}

struct Chain {
    const char *what;
    std::vector<int> taps;  // symmetric FIRs after the PAZ stage (1: a one-tap factor)
    std::vector<int> off;   // groups built with apply = 0
    bool hz;
};

const Chain kChains[] = {
    {"PAZ alone", {}, {}, false},
    {"PAZ in Hz and one FIR", {64}, {}, true},
    {"PAZ and four FIRs", {64, 72, 64, 64}, {}, false},
    {"PAZ, a one-tap factor and three FIRs", {64, 1, 72, 31}, {}, false},
    {"PAZ and five FIRs, two packs", {64, 72, 64, 64, 18}, {}, false},
    {"PAZ left out, three FIRs", {65, 72, 2}, {0}, false},
};

Response *build(const Chain &c, std::mt19937 &gen) {
    std::vector<Stage> stages = {paz_stage(c.hz, 1500)};
    double rate = 5120;
    for (int n : c.taps) {
        stages.push_back(fir_stage(n, rate, gen));
        rate /= 2;
    }
    for (int g : c.off) stages[g].apply = 0;
    resp::Channel ch;
    ch.stages = stages;
    as_written(ch);
    return resp::build_response(ch, "paths.json", "paths.json");
}

const double kFreqs[] = {0.0, 1e-4, 0.01, 1.0, 7.3, 99.9, 400.0, 1279.0, 2559.9, 1e5, 3e7};

// A response whose group array is a copy evaluates group by group: its
// bits are those of the plan, and after a change to the groups the plan
// steps aside.
TEST(EvalPaths, PlanGivesTheBitsOfTheGroupLoop) {
    std::mt19937 gen(99);
    for (const Chain &c : kChains) {
        Response *r = build(c, gen);
        Response copy = *r;
        std::vector<Response_group> groups(r->groups, r->groups + r->ngroups);
        copy.groups = groups.data();
        for (double f : kFreqs) {
            const double w = 2 * kPi * f;
            const Value a = eval(r, w), b = eval(&copy, w);
            EXPECT_TRUE(a.rc == RESPONSE_OK && b.rc == RESPONSE_OK && same_bits(a.re, b.re) && same_bits(a.im, b.im))
                << c.what << ", " << f << " Hz: plan " << a.re << " " << a.im << ", groups " << b.re << " " << b.im;
        }
        // A group left out after load: the plan no longer applies, and the
        // value is the product of the others.
        if (r->ngroups > 1) {
            r->groups[1].apply = !r->groups[1].apply;
            groups[1].apply = r->groups[1].apply;
            const Value a = eval(r, 2 * kPi), b = eval(&copy, 2 * kPi);
            EXPECT_TRUE(same_bits(a.re, b.re) && same_bits(a.im, b.im)) << c.what << ", group 1 flipped";
            r->groups[1].apply = !r->groups[1].apply;
        }
    }
}

TEST(EvalPaths, AvxAndSse2GiveTheSameBits) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this machine";
    std::mt19937 gen(7);
    for (const Chain &c : kChains) {
        Response *r = build(c, gen);
        resp::SymBlock *blk = block_of(r);
        if (!blk) continue;
        for (double f : kFreqs) {
            const double w = 2 * kPi * f;
            blk->avx2 = 1;
            const Value a = eval(r, w);
            blk->avx2 = 0;
            const Value b = eval(r, w);
            blk->avx2 = 1;
            EXPECT_TRUE(same_bits(a.re, b.re) && same_bits(a.im, b.im))
                << c.what << ", " << f << " Hz: AVX2 " << a.re << " " << a.im << ", SSE2 " << b.re << " " << b.im;
        }
    }
}

// Error in ulps of the double nearest to the reference.
double ulps(double got, long double want) {
    if (want == 0) return got == 0 ? 0 : INFINITY;
    const int e = std::ilogb(static_cast<double>(want));
    return static_cast<double>(std::fabs((got - want) / std::ldexp(1.0L, e - 52)));
}

[[gnu::target("avx2")]] void four(const resp::v4d &x, resp::v4d &c, resp::v4d &s) { resp::sin_cos4(x, c, s); }

TEST(EvalPaths, SinCosWithinOneUlp) {
    std::mt19937_64 gen(3);
    std::uniform_real_distribution<double> mant(1, 2);
    std::vector<double> xs;
    for (int e = -30; e <= 22; ++e)
        for (int i = 0; i < 2000; ++i) {
            const double x = std::ldexp(mant(gen), e);
            xs.push_back(x);
            xs.push_back(-x);
        }
    // Next to multiples of pi/2, where the reduction cancels most.
    for (int k = 1; k < 1000000; k += 997) {
        const double x = k * (kPi / 2);
        xs.insert(xs.end(), {x, std::nextafter(x, 0.0), std::nextafter(x, 1e9)});
    }
    double worst = 0, at = 0;
    for (double x : xs) {
        double c, s;
        resp::sin_cos(x, c, s);
        const double e = std::max(ulps(c, cosl(x)), ulps(s, sinl(x)));
        if (e > worst) worst = e, at = x;
    }
    // The reference carries 11 bits more than double where long double
    // really is extended; under an emulator that computes it in double the
    // reference itself is off by up to half an ulp.
    volatile long double one = 1.0L, tiny = 0x1p-60L;
    const double limit = one + tiny != 1.0L ? 1.0 : 1.5;
    EXPECT_LT(worst, limit) << "at x = " << at;

    // Exact cases: signed zeros, and what is not finite.
    struct Case {
        double x, c, s;
    } exact[] = {{0.0, 1.0, 0.0}, {-0.0, 1.0, -0.0}, {1e-300, 1.0, 1e-300}};
    for (const auto &t : exact) {
        double c, s;
        resp::sin_cos(t.x, c, s);
        EXPECT_TRUE(same_bits(c, t.c) && same_bits(s, t.s)) << t.x << ": " << c << " " << s;
    }
    for (double x : {NAN, INFINITY, -INFINITY}) {
        double c, s;
        resp::sin_cos(x, c, s);
        EXPECT_TRUE(std::isnan(c) && std::isnan(s)) << x;
    }

    // Four lanes at once give each lane's scalar bits, in range or not.
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this machine";
    xs.insert(xs.end(), {0.0, -0.0, 0.785, 0.786, 2e6, -3e9, NAN, INFINITY});
    for (std::size_t i = 0; i + 4 <= xs.size(); i += 3) {
        const resp::v4d x = {xs[i], xs[i + 1], xs[i + 2], xs[i + 3]};
        resp::v4d c4, s4;
        four(x, c4, s4);
        for (int k = 0; k < 4; ++k) {
            double c, s;
            resp::sin_cos(x[k], c, s);
            ASSERT_TRUE(same_bits(c4[k], c) && same_bits(s4[k], s)) << "x = " << x[k];
        }
    }
}

} // namespace
