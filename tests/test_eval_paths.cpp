// Every way of asking for a value gives the same bits: a whole response is
// the product of its applied groups' values, the calls at many frequencies
// give what the single calls give (values and failures), with or without
// AVX2; and the evaluator's own sine and cosine are within one ulp.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eval/eval.hpp"
#include "helpers.hpp"
#include "inventory.h"
#include "channel/rules.hpp"
#include "load/load.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "ref_util.hpp"
#include "response.h"
#include "eval/sincos.hpp"

namespace {

using resp::Kind;
using resp::Simd;
using resp::Stage;

constexpr double kPi = 3.141592653589793;

// The same bits, signed zeros apart; any two NaNs alike.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

struct Value {
    int rc = RESPONSE_ERR;
    double re = 7, im = 7;
    std::string log;
};

bool same(const Value &a, const Value &b) {
    return a.rc == b.rc && (a.rc != RESPONSE_OK ? a.log == b.log : same(a.re, b.re) && same(a.im, b.im));
}

std::ostream &operator<<(std::ostream &o, const Value &v) {
    std::ostringstream s;
    s.precision(17);
    if (v.rc == RESPONSE_OK) s << v.re << " " << v.im;
    else s << "failure: " << v.log;
    return o << s.str();
}

// The product of the applied groups' values, in group order, multiplied as
// response.h says; of those whose sequence number lies in [from, to] where
// given.
Value product(Response *r, double omega, int from = INT_MIN, int to = INT_MAX) {
    Value v;
    v.rc = RESPONSE_OK, v.re = 1, v.im = 0;
    bool any = false;
    for (int i = 0; i < r->ngroups; ++i) {
        if (!r->groups[i].apply || r->groups[i].sequence < from || r->groups[i].sequence > to) continue;
        double re, im;
        if (eval_response_group(omega, &r->groups[i], &re, &im) != RESPONSE_OK) {
            elog_clear();
            return Value{};
        }
        const double pr = v.re * re - v.im * im, pi = v.re * im + v.im * re;
        v.re = any ? pr : re, v.im = any ? pi : im;
        any = true;
    }
    return v;
}

// What one call gives at one frequency, and at each of several.
Value one(Simd simd, double omega, Response *r, Response_group *g) {
    Value v;
    elog_clear();
    v.rc = resp::eval_one(simd, omega, r, g, &v.re, &v.im);
    v.log = take_log();
    return v;
}

std::vector<Value> many(Simd simd, const std::vector<double> &omega, Response *r, Response_group *g) {
    const int n = static_cast<int>(omega.size());
    std::vector<double> re(omega.size()), im(omega.size());
    elog_clear();
    const int rc = resp::eval_many(simd, omega.data(), n, r, g, re.data(), im.data());
    const std::string log = take_log();
    std::vector<Value> out(omega.size());
    for (int k = 0; k < n; ++k) out[k] = {rc, re[k], im[k], log};
    return out;
}

// Checks every form at the frequencies given (rad/s): the whole response
// against the product of its groups, single calls with and without AVX2
// against the API's, and the calls at many frequencies against the single
// ones (on failure: the single call's failure at the first frequency that
// fails).  Returns the mismatches; the first of each kind is reported.
int check_forms(const std::string &what, Response *r, const std::vector<double> &omega) {
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    int bad = 0;
    std::vector<std::string> reported;
    auto expect = [&](const char *kind, double w, const Value &got, const Value &want, bool logs = true) {
        if (logs ? same(got, want) : got.rc == want.rc && (got.rc || same(got, want))) return;
        ++bad;
        for (const std::string &k : reported)
            if (k == kind) return;
        reported.push_back(kind);
        ADD_FAILURE() << what << ", " << w / (2 * kPi) << " Hz, " << kind << ": " << got << " against " << want;
    };
    auto first_failure = [](const std::vector<Value> &singles) {
        for (const Value &v : singles)
            if (v.rc != RESPONSE_OK) return v;
        Value ok;
        ok.rc = RESPONSE_OK;
        return ok;
    };
    std::vector<Value> whole;
    for (double w : omega) {
        whole.push_back(one(Simd::Base, w, r, nullptr));
        expect("whole against the product of its groups", w, whole.back(), product(r, w), false);
        Value api;
        api.rc = eval_response(w, r, &api.re, &api.im);
        api.log = take_log();
        expect("eval_response against its baseline form", w, api, whole.back());
        if (avx2) expect("whole with AVX2 against without", w, one(Simd::Avx2, w, r, nullptr), whole.back());
    }
    const Value fail = first_failure(whole);
    // Stage ranges: each stage alone, each run from the first, and all of
    // them, against the product of their groups; all of them against the
    // whole response too.
    if (r->ngroups > 0) {
        std::vector<std::pair<int, int>> ranges;
        int first = r->groups[0].sequence, last = first;
        for (int i = 0; i < r->ngroups; ++i)
            first = std::min(first, r->groups[i].sequence), last = std::max(last, r->groups[i].sequence);
        ranges.emplace_back(first, last);
        for (int i = 0; i < r->ngroups; ++i) {
            ranges.emplace_back(r->groups[i].sequence, r->groups[i].sequence);
            ranges.emplace_back(first, r->groups[i].sequence);
        }
        const int n = static_cast<int>(omega.size());
        for (const auto &[from, to] : ranges) {
            std::vector<double> re(omega.size()), im(omega.size());
            elog_clear();
            const int rc = response_eval_stages_n(omega.data(), n, r, from, to, re.data(), im.data());
            const std::string log = take_log();
            const std::string kind = "stages " + std::to_string(from) + " to " + std::to_string(to);
            std::vector<Value> want;
            for (double w : omega) want.push_back(product(r, w, from, to));
            const auto failing = std::find_if(want.begin(), want.end(), [](const Value &v) { return v.rc; });
            if (failing != want.end()) {
                // The failure of the first frequency that fails, as the single call of its group gives it.
                const double w = omega[static_cast<std::size_t>(failing - want.begin())];
                std::string single;
                for (int i = 0; i < r->ngroups && single.empty(); ++i) {
                    const Response_group &g = r->groups[i];
                    if (!g.apply || g.sequence < from || g.sequence > to) continue;
                    double x, y;
                    elog_clear();
                    if (eval_response_group(w, &r->groups[i], &x, &y) != RESPONSE_OK) single = take_log();
                }
                if (rc == RESPONSE_OK || log.rfind(single + "\nresponse_eval_stages_n: cannot evaluate stages ", 0)) {
                    ++bad;
                    ADD_FAILURE() << what << ", " << kind << ": expected the failure\n" << single << "\ngot " << rc
                                  << ":\n" << log;
                }
                continue;
            }
            for (std::size_t k = 0; k < omega.size(); ++k) {
                const Value got{rc, re[k], im[k], log};
                expect((kind + " against the product of their groups").c_str(), omega[k], got, want[k], false);
                if (from == first && to == last)
                    expect("all stages against the whole response", omega[k], got, whole[k], false);
            }
        }
    }
    for (Simd simd : {Simd::Base, Simd::Avx2}) {
        if (simd == Simd::Avx2 && !avx2) continue;
        const std::vector<Value> n = many(simd, omega, r, nullptr);
        for (std::size_t k = 0; k < omega.size(); ++k)
            expect("response_eval_n against eval_response", omega[k], n[k], fail.rc ? fail : whole[k]);
        for (int i = 0; i < r->ngroups; ++i) {
            Response_group *g = &r->groups[i];
            std::vector<Value> singles;
            for (double w : omega) singles.push_back(one(Simd::Base, w, nullptr, g));
            const Value gfail = first_failure(singles);
            const std::vector<Value> gn = many(simd, omega, nullptr, g);
            for (std::size_t k = 0; k < omega.size(); ++k)
                expect("response_eval_group_n against eval_response_group", omega[k], gn[k],
                       gfail.rc ? gfail : singles[k]);
        }
    }
    return bad;
}

// 401 frequencies spaced logarithmically from fmin to fmax, as rad/s.
std::vector<double> log_spaced(double fmin, double fmax) {
    std::vector<double> w(401);
    for (int k = 0; k <= 400; ++k) w[k] = reftest::omega_of(fmin * std::pow(fmax / fmin, k / 400.0));
    return w;
}

// Every channel epoch of every data file, from 1 mHz to its Nyquist
// frequency (100 Hz without a digital stage), and within the range of its
// tables where they are narrower.
TEST(EvalForms, EveryDataFileGivesTheSameBitsEveryWay) {
    int epochs = 0, bad = 0;
    reftest::for_each_epoch([&](const std::string &path, resp::Channel &ch) {
        Response *r = resp::build_response(ch, path, path);
        const std::string what = path + " " + resp::channel_code(ch) + " " + resp::format_time(ch.start);
        const double rate = reftest::final_sample_rate(r), fmax = rate > 0 ? rate / 2 : 100;
        bad += check_forms(what, r, log_spaced(1e-3, fmax));
        double lo = 1e-3, hi = fmax;
        for (int i = 0; i < r->ngroups; ++i) {
            const resp::EvalPrep *p = r->groups[i].parameters->prep;
            if (r->groups[i].apply && p->n > 0 && !p->error) lo = std::max(lo, p->fmin), hi = std::min(hi, p->fmax);
        }
        if ((lo != 1e-3 || hi != fmax) && lo > 0 && lo < hi)
            bad += check_forms(what + " (its tables' range)", r, log_spaced(lo, hi));
        ++epochs;
    });
    std::cout << epochs << " epochs, " << bad << " mismatches\n";
    EXPECT_GE(epochs, 60);  // tests/data alone holds more
}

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

// Taps at random: symmetric (a batch member) or not, with a denominator;
// the outer quarter of them zero where asked (exact zeros in the sums).
// edges: the outer quarter of the taps 0 (1), -0 (-1), or as drawn (0).
Stage fir_stage(int n, double rate, bool symmetric, int nden, std::mt19937 &gen, int edges = 0) {
    std::uniform_real_distribution<double> u(-1, 1);
    Stage s;
    s.kind = Kind::FIR;
    s.sequence = 2;
    s.num.resize(n);
    for (double &b : s.num) b = u(gen);
    for (int k = 0; edges && k < n / 4; ++k) s.num[k] = s.num[n - 1 - k] = edges < 0 ? -0.0 : 0.0;
    if (symmetric)
        for (int k = 0; k < n / 2; ++k) s.num[n - 1 - k] = s.num[k];
    s.midpoint = symmetric ? (n - 1) / 2.0 : 1.25;
    for (int k = 0; k < nden; ++k) s.den.push_back(k ? 0.3 * u(gen) : 1.0);
    s.samplerate = rate;
    s.gain = 0.75;
    return s;
}

// Chains of every FIR form: batches of one to four members of unequal
// lengths (and a last member alone), more batches than a call keeps the
// sums of, general FIRs, IIRs, stages left out.
TEST(EvalForms, SyntheticChainsGiveTheSameBitsEveryWay) {
    struct Chain {
        const char *what;
        std::vector<int> taps;  // FIRs after the PAZ stage: > 0 symmetric, < 0 general
        std::vector<int> off;   // groups built with apply = 0
        bool hz = false, iir = false;
        int edges = 0;  // as fir_stage takes it
    } chains[] = {
        {"PAZ alone", {}, {}, false, false},
        {"PAZ in Hz and one FIR", {64}, {}, true, false},
        {"PAZ and four FIRs", {64, 72, 64, 64}, {}, false, false},
        {"a one-tap FIR and three others", {64, 1, 72, 31}, {}, false, false},
        {"five FIRs: a batch and one alone", {64, 72, 64, 64, 18}, {}, false, true},
        {"six FIRs: two batches", {2, 3, 17, 251, 9, 40}, {}, false, false},
        {"general FIRs between symmetric ones", {64, -7, 72, -40, 3}, {}, false, true},
        {"PAZ and a batch member left out", {65, 72, 2}, {0, 2}, false, false},
        {"zero taps at the ends, unequal lengths", {9, 72, 20, 41, 1}, {}, false, false, 1},
        {"negative zero taps at the ends, a batch of long and short members", {300, 16, 40, 130, 9}, {}, false, false, -1},
        {"a batch of long and short members", {300, 2, 3, 20}, {}, false, false},
        {"FIRs of 64 and 65 folded values: batches of four and of eight chains", {128, 130, 127, 129, 12}, {}, false,
         false},
        {"one FIR of four chains and one of eight, each alone", {128, 130}, {}, false, true},
        {"eighteen FIRs: more batches than a call keeps", {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                           23, 24, 25}, {3, 19}, false, false},
    };
    const std::vector<double> freqs = {0.0, 1e-4, 0.01, 1.0, 7.3, 99.9, 400.0, 1279.0, 2559.9, 1e5, 3e7, -3.5};
    std::vector<double> omega;
    for (double f : freqs) omega.push_back(2 * kPi * f);
    std::mt19937 gen(99);
    for (const Chain &c : chains) {
        std::vector<Stage> stages = {paz_stage(c.hz, 1500)};
        double rate = 5120;
        for (int n : c.taps) {
            stages.push_back(fir_stage(n > 0 ? n : -n, rate, n > 0, n > 0 ? 0 : 3, gen, c.edges));
            rate /= 2;
        }
        if (c.iir) {
            Stage s = paz_stage(false, 2);
            s.kind = Kind::IIR;
            s.poles = {{0.5, 0.2}, {0.5, -0.2}};
            s.zeros = {{-1, 0}};
            s.samplerate = rate;
            stages.push_back(s);
        }
        for (int g : c.off) stages[g].apply = 0;
        resp::Channel ch;
        ch.stages = stages;
        as_written(ch);
        Response *r = resp::build_response(ch, "forms.json", "forms.json");
        EXPECT_EQ(check_forms(c.what, r, omega), 0);
        // A group left out or put back after load counts as it then is.
        for (int g = 0; g < r->ngroups; ++g) {
            r->groups[g].apply = !r->groups[g].apply;
            const std::string what = std::string(c.what) + ", apply of group " + std::to_string(g) + " flipped";
            EXPECT_EQ(check_forms(what, r, omega), 0);
            r->groups[g].apply = !r->groups[g].apply;
        }
    }
}

// The calls at many frequencies: counts that fill the lanes or not,
// frequencies that are not finite among finite ones, a failure at some
// frequencies only, and the arguments' failures.
TEST(EvalForms, ManyFrequencies) {
    resp::Channel ch;
    std::mt19937 gen(5);
    Stage table;
    table.kind = Kind::FAP;
    table.sequence = 3;
    table.freqs = {0.01, 1, 10};
    table.amps = {1, 2, 1};
    table.phases = {0, 10, 20};
    ch.stages = {paz_stage(false, 10), fir_stage(32, 100, true, 0, gen), table};
    as_written(ch);
    Response *r = resp::build_response(ch, "many.json", "many.json");
    const std::vector<double> fs = {0.1, NAN, 2, INFINITY, -3, 0, -INFINITY, 9.5, 0.02};
    for (std::size_t n = 0; n <= fs.size(); ++n) {
        std::vector<double> omega;
        for (std::size_t k = 0; k < n; ++k) omega.push_back(2 * kPi * fs[k]);
        EXPECT_EQ(check_forms(std::to_string(n) + " frequencies", r, omega), 0);
    }
    // Longer runs of finite frequencies (whole chunks of eight and sixteen
    // and the rest), with one frequency that is not finite, or one outside
    // the table, in a later chunk.
    for (int n : {8, 15, 16, 17, 24, 31, 32, 40}) {
        std::vector<double> finite;
        for (int k = 0; k < n; ++k) finite.push_back(2 * kPi * 0.02 * std::pow(400.0, k / 40.0));
        EXPECT_EQ(check_forms(std::to_string(n) + " finite frequencies", r, finite), 0);
        for (double odd : {double(NAN), 2 * kPi * 11.0}) {
            std::vector<double> w = finite;
            w[n - 1 - n / 3] = odd;
            EXPECT_EQ(check_forms(std::to_string(n) + " frequencies, one " + std::to_string(odd), r, w), 0);
        }
    }
    // Outside the table at the 6th and 8th: the 6th's failure.
    std::vector<double> omega;
    for (double f : {0.1, 0.2, 0.3, 0.4, 0.5, 11.0, 0.7, 12.0, 0.9}) omega.push_back(2 * kPi * f);
    EXPECT_EQ(check_forms("outside the table", r, omega), 0);
    std::vector<double> re(9), im(9);
    EXPECT_EQ(response_eval_n(omega.data(), 9, r, re.data(), im.data()), RESPONSE_ERR);
    EXPECT_EQ(take_log(), "stage 3: 11 Hz lies outside the response table (0.01 to 10 Hz)\n"
                          "eval_response: cannot evaluate 'many.json' at 11 Hz");

    struct Bad {
        const double *omega;
        int n;
        bool group, out;
        const char *log;
    } bad[] = {
        {omega.data(), -1, false, true, "response_eval_n: the count is negative"},
        {nullptr, 2, false, true, "response_eval_n: no frequencies"},
        {omega.data(), 2, false, false, "response_eval_n: no place for the result"},
        {omega.data(), -1, true, true, "response_eval_group_n: the count is negative"},
        {nullptr, 1, true, true, "response_eval_group_n: no frequencies"},
    };
    for (const Bad &b : bad) {
        double *out = b.out ? re.data() : nullptr;
        const int rc = b.group ? response_eval_group_n(b.omega, b.n, &r->groups[0], out, im.data())
                               : response_eval_n(b.omega, b.n, r, out, im.data());
        EXPECT_EQ(rc, RESPONSE_ERR) << b.log;
        EXPECT_EQ(take_log(), b.log);
    }
    EXPECT_EQ(response_eval_n(omega.data(), 1, nullptr, re.data(), im.data()), RESPONSE_ERR);
    EXPECT_EQ(take_log(), "response_eval_n: no response");
    EXPECT_EQ(response_eval_group_n(omega.data(), 1, nullptr, re.data(), im.data()), RESPONSE_ERR);
    EXPECT_EQ(take_log(), "response_eval_group_n: no group");
    EXPECT_EQ(response_eval_n(nullptr, 0, r, re.data(), im.data()), RESPONSE_OK);

    // A range of stages: one that holds no stage, and the arguments.
    struct BadRange {
        const double *omega;
        int n, from, to;
        Response *r;
        bool out;
        const char *log;
    } ranges[] = {
        {omega.data(), 2, 4, 9, r, true, "response_eval_stages_n: many.json has no stage from 4 to 9 (its stages: 1 2 3)"},
        {omega.data(), 2, 3, 1, r, true, "response_eval_stages_n: many.json has no stage from 3 to 1 (its stages: 1 2 3)"},
        {omega.data(), -1, 1, 3, r, true, "response_eval_stages_n: the count is negative"},
        {nullptr, 1, 1, 3, r, true, "response_eval_stages_n: no frequencies"},
        {omega.data(), 1, 1, 3, r, false, "response_eval_stages_n: no place for the result"},
        {omega.data(), 1, 1, 3, nullptr, true, "response_eval_stages_n: no response"},
    };
    for (const BadRange &b : ranges) {
        const int rc = response_eval_stages_n(b.omega, b.n, b.r, b.from, b.to, b.out ? re.data() : nullptr, im.data());
        EXPECT_EQ(rc, RESPONSE_ERR) << b.log;
        EXPECT_EQ(take_log(), b.log);
        EXPECT_EQ(response_last_error(), RESPONSE_E_ARGUMENT) << b.log;
    }
    EXPECT_EQ(response_eval_stages_n(nullptr, 0, r, 2, 2, re.data(), im.data()), RESPONSE_OK);
    // Outside the table at the 6th and 8th frequency: the 6th's failure, though stage 2 comes first.
    EXPECT_EQ(response_eval_stages_n(omega.data(), 9, r, 2, 3, re.data(), im.data()), RESPONSE_ERR);
    EXPECT_EQ(take_log(), "stage 3: 11 Hz lies outside the response table (0.01 to 10 Hz)\n"
                          "response_eval_stages_n: cannot evaluate stages 2 to 3 of 'many.json' at 11 Hz");
}

// ---------------------------------------------------------------- sine and cosine

// Error in ulps of the double nearest to the reference.
double ulps(double got, long double want) {
    if (want == 0) return got == 0 ? 0 : INFINITY;
    const int e = std::ilogb(static_cast<double>(want));
    return static_cast<double>(std::fabs((got - want) / std::ldexp(1.0L, e - 52)));
}

#pragma GCC diagnostic ignored "-Wpsabi"  // the lanes stay inside sin_cos
void four_base(const resp::v4d &x, resp::v4d &c, resp::v4d &s) { resp::sin_cos(x, c, s); }
[[gnu::target("avx2")]] void four_avx2(const resp::v4d &x, resp::v4d &c, resp::v4d &s) { resp::sin_cos(x, c, s); }

TEST(EvalForms, SinCosWithinOneUlp) {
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
        EXPECT_TRUE(same(c, t.c) && same(s, t.s)) << t.x << ": " << c << " " << s;
    }
    for (double x : {NAN, INFINITY, -INFINITY}) {
        double c, s;
        resp::sin_cos(x, c, s);
        EXPECT_TRUE(std::isnan(c) && std::isnan(s)) << x;
    }

    // Four lanes at once give each lane's scalar bits, in range or not, with
    // and without AVX2.
    xs.insert(xs.end(), {0.0, -0.0, 0.785, 0.786, 2e6, -3e9, NAN, INFINITY});
    const bool avx2 = __builtin_cpu_supports("avx2");
    for (std::size_t i = 0; i + 4 <= xs.size(); i += 3) {
        const resp::v4d x = {xs[i], xs[i + 1], xs[i + 2], xs[i + 3]};
        for (int form = 0; form < (avx2 ? 2 : 1); ++form) {
            resp::v4d c4, s4;
            (form ? four_avx2 : four_base)(x, c4, s4);
            for (int k = 0; k < 4; ++k) {
                double c, s;
                resp::sin_cos(double(x[k]), c, s);
                const double c4k = c4[k], s4k = s4[k];
                ASSERT_TRUE(std::memcmp(&c4k, &c, sizeof c) == 0 && std::memcmp(&s4k, &s, sizeof s) == 0)
                    << "x = " << x[k] << (form ? " (AVX2)" : "");
            }
        }
    }
}

} // namespace
