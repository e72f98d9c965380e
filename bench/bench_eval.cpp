// Evaluation speed: each stage kind, a typical broadband chain (also at many
// frequencies, one call each or one call for all), and FIR
// evaluation per tap against a plain real dot product of the same length.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "elog.h"
#include "channel/rules.hpp"
#include "load/load.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "response.h"

namespace {

constexpr double kPi = 3.141592653589793;

using resp::Kind;
using resp::Stage;

// Goes through the library's own build step, so the benchmarks time the same structure that a
// loaded file yields. Callers keep the result in a function-local static: it is built once,
// outside the timed loop, and shared by all later runs of that benchmark.
Response *make(const std::vector<Stage> &stages) {
    resp::Channel c;
    c.stages = stages;
    c.gain_rules = resp::GainRules::AsWritten;  // kernels as written, no gain rules
    return resp::build_response(c, "bench.json", "bench.json");
}

// Windowed-sinc low-pass: symmetric taps, as decimation filters have.
std::vector<double> lowpass(int n) {
    // n must be at least 2, since the window divides by n - 1.
    std::vector<double> b(n);
    double sum = 0;
    for (int k = 0; k < n; ++k) {
        // x is the distance from the filter's centre. With n = 64, k = 31 and 32 give -0.5 and
        // 0.5, so x is zero only for odd n, where the guard below replaces 0/0 by the limit 1. The
        // factor 0.4 pi puts the cutoff at a fifth of the sample rate.
        double x = k - (n - 1) / 2.0, t = 0.4 * kPi * x;
        // A Hamming window: 0.08 at both ends, rising to 1 at the centre.
        double w = 0.54 - 0.46 * std::cos(2 * kPi * k / (n - 1));
        b[k] = (x == 0 ? 1.0 : std::sin(t) / t) * w;
        sum += b[k];
    }
    // Makes the taps sum to 1, which is unit gain at zero frequency.
    for (double &v : b) v /= sum;
    for (int k = 0; k < n / 2; ++k) b[n - 1 - k] = b[k];  // exactly symmetric despite rounding
    return b;
}

// A decaying, asymmetric (minimum-phase like) set of taps.
std::vector<double> asymmetric(int n) {
    std::vector<double> b(n);
    // The first taps are 1 and about 0.69; by k = 63 the envelope has fallen to about 0.002.
    for (int k = 0; k < n; ++k) b[k] = std::exp(-0.1 * k) * std::cos(0.7 * k);
    return b;
}

Stage paz_stage() {
    Stage s;
    s.kind = Kind::PAZ;
    s.sequence = 1;
    // One conjugate pair and three real poles; with the two zeros at the origin, the response
    // vanishes at zero frequency.
    s.poles = {{-0.0139, 0.0100}, {-0.0139, -0.0100}, {-31.63, 0}, {-160.0, 0}, {-350.0, 0}};
    s.zeros = {{0, 0}, {0, 0}};
    s.normalization = 3.5e6;
    s.gain = 1500;
    return s;
}

// midpoint counts in samples from the first tap: a symmetric set of n taps takes (n - 1) / 2, so
// 31.5 for 64 taps and 35.5 for 72. The asymmetric sets are passed 0.
Stage fir_stage(const std::vector<double> &b, double midpoint, double rate, int seq) {
    Stage s;
    s.kind = Kind::FIR;
    s.sequence = seq;
    s.num = b;
    s.midpoint = midpoint;
    s.samplerate = rate;
    s.gain = 1;
    return s;
}

Stage iir_stage() {
    Stage s;
    s.kind = Kind::IIR;
    s.sequence = 1;
    // The poles' modulus is sqrt(0.82), about 0.906, inside the unit circle as a stable digital
    // filter needs.
    s.poles = {{0.9, 0.1}, {0.9, -0.1}};
    s.zeros = {{1, 0}, {-1, 0}};
    s.normalization = 0.05;
    s.samplerate = 100;
    return s;
}

// rows must be at least 2, because the frequency spacing divides by rows - 1.
Stage table_stage(Kind kind, int rows) {
    Stage s;
    s.kind = kind;
    s.sequence = 1;
    for (int i = 0; i < rows; ++i) {
        double f = 0.01 * std::pow(10.0, 4.0 * i / (rows - 1));  // 0.01 .. 100 Hz
        s.freqs.push_back(f);
        s.amps.push_back(1 / std::sqrt(1 + f * f));
        // The phase of the one-pole low-pass whose amplitude is above, plus a lag of 10 degrees
        // per Hz, which is a constant delay of 1/36 s. At 1 Hz this gives -45 - 10 = -55 degrees.
        s.phases.push_back(std::fmod(-std::atan(f) * 57.29577951308232 - 10 * f + 180, 360) - 180);
    }
    // Each error column gets one zero per row, so that all columns have the length of freqs.
    s.amp_errors.assign(rows, 0);
    s.phase_errors.assign(rows, 0);
    s.amp_errors_low.assign(rows, 0);
    s.phase_errors_low.assign(rows, 0);
    return s;
}

// The typical broadband chain: PAZ 5 poles 2 zeros, four symmetric FIRs.
Response *chain() {
    // The rates fall by four from each FIR to the next: 5120, 1280, 320, 80.
    static Response *r = make({paz_stage(), fir_stage(lowpass(64), 31.5, 5120, 2),
                               fir_stage(lowpass(72), 35.5, 1280, 3), fir_stage(lowpass(64), 31.5, 320, 4),
                               fir_stage(lowpass(64), 31.5, 80, 5)});
    return r;
}

void run_group(benchmark::State &state, Response *r, int group) {
    // The argument is in mHz and the library takes angular frequency: 100 becomes 0.1 Hz, about
    // 0.628 rad/s.
    double w = 2 * kPi * state.range(0) / 1000.0, re = 0, im = 0;
    for (auto _ : state) {
        // Makes the compiler treat w as changed on each pass, so it cannot compute the result once
        // and reuse it; the two calls after the evaluation keep the outputs from being discarded.
        benchmark::DoNotOptimize(w);
        if (eval_response_group(w, &r->groups[group], &re, &im) < 0) state.SkipWithError("evaluation failed");
        benchmark::DoNotOptimize(re);
        benchmark::DoNotOptimize(im);
    }
}

// Times eval_response on the complete response, where run_group times a single group.
void run_whole(benchmark::State &state, Response *r) {
    double w = 2 * kPi * state.range(0) / 1000.0, re = 0, im = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(w);
        if (eval_response(w, r, &re, &im) < 0) state.SkipWithError("evaluation failed");
        benchmark::DoNotOptimize(re);
        benchmark::DoNotOptimize(im);
    }
}

// Arguments: frequency in mHz.
#define FREQS Arg(100)->Arg(1000)->Arg(10000)

void BM_Paz5p2z(benchmark::State &state) {
    static Response *r = make({paz_stage()});
    run_group(state, r, 0);
}
BENCHMARK(BM_Paz5p2z)->FREQS;

void BM_Iir2p2z(benchmark::State &state) {
    static Response *r = make({iir_stage()});
    run_group(state, r, 0);
}
BENCHMARK(BM_Iir2p2z)->FREQS;

void BM_FirSymmetric72(benchmark::State &state) {
    static Response *r = make({fir_stage(lowpass(72), 35.5, 40, 1)});
    run_group(state, r, 0);
}
BENCHMARK(BM_FirSymmetric72)->FREQS;

void BM_FirAsymmetric64(benchmark::State &state) {
    static Response *r = make({fir_stage(asymmetric(64), 0, 40, 1)});
    run_group(state, r, 0);
}
BENCHMARK(BM_FirAsymmetric64)->FREQS;

// The three test frequencies fall between rows, at positions 20.75, 41.5 and 62.25 of 0 to 83, so
// none of them hits a tabulated frequency.
void BM_Fap84rows(benchmark::State &state) {
    static Response *r = make({table_stage(Kind::FAP, 84)});
    run_group(state, r, 0);
}
BENCHMARK(BM_Fap84rows)->FREQS;

void BM_Fap2_84rows(benchmark::State &state) {
    static Response *r = make({table_stage(Kind::FAP2, 84)});
    run_group(state, r, 0);
}
BENCHMARK(BM_Fap2_84rows)->FREQS;

void BM_BroadbandChain(benchmark::State &state) {
    Response *r = chain();
    run_whole(state, r);
}
BENCHMARK(BM_BroadbandChain)->FREQS;

// The chain's four symmetric FIRs alone, and its PAZ alone, as whole responses.
void BM_ChainFirsOnly(benchmark::State &state) {
    // Sequence numbers start at 2, as these stages have in the full chain.
    static Response *r = make({fir_stage(lowpass(64), 31.5, 5120, 2), fir_stage(lowpass(72), 35.5, 1280, 3),
                               fir_stage(lowpass(64), 31.5, 320, 4), fir_stage(lowpass(64), 31.5, 80, 5)});
    run_whole(state, r);
}
BENCHMARK(BM_ChainFirsOnly)->FREQS;

// The same stage as BM_Paz5p2z, but through eval_response; comparing the two shows what the
// whole-response path adds to one group.
void BM_ChainPazOnly(benchmark::State &state) {
    static Response *r = make({paz_stage()});
    run_whole(state, r);
}
BENCHMARK(BM_ChainPazOnly)->FREQS;

// The bundled real file (IU.ANMO.00.BHZ), or null when it cannot be loaded.
Response *anmo() {
    // The lambda runs once, so a failed load is remembered as null and not tried again by the
    // other benchmarks.
    static Response *r = [] {
        Response *p = nullptr;
        std::string name = std::string(RESPONSE_TEST_DATA) + "/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ@2001-01-01";
        if (get_response(name.c_str(), &p) < 0) p = nullptr;
        // Empties the error log after the load, whether or not it succeeded.
        elog_clear();
        return p;
    }();
    return r;
}

// The same chain read from the bundled real file.
void BM_BroadbandChainAnmoFile(benchmark::State &state) {
    Response *r = anmo();
    if (!r) {
        state.SkipWithError("cannot load RESP.IU.ANMO.00.BHZ");
        return;
    }
    run_whole(state, r);
}
BENCHMARK(BM_BroadbandChainAnmoFile)->FREQS;

// ---------------------------------------------------------------- many frequencies

// The bundled real chain at 1000 frequencies spaced logarithmically from
// 1 mHz to its Nyquist frequency (10 Hz): one eval_response call per
// frequency, against one response_eval_n call for all; counters give ns per
// frequency.
const std::vector<double> &sweep() {
    static const std::vector<double> w = [] {
        std::vector<double> v(1000);
        // k = 0 gives 1 mHz and k = 999 gives 10 Hz, each point about 0.93 % above the one before;
        // the result is in rad/s.
        for (std::size_t k = 0; k < v.size(); ++k) v[k] = (1e-3 * std::pow(1e4, k / 999.0) * 2.0) * kPi;
        return v;
    }();
    return w;
}

void per_frequency(benchmark::State &state) {
    // An inverted rate is elapsed time divided by the count, in seconds: 50 microseconds per sweep
    // of 1000 shows as 50n. Call this after the timing loop, when iterations() is final.
    state.counters["ns_per_frequency"] = benchmark::Counter(static_cast<double>(sweep().size()) * state.iterations(),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AnmoSweepOneByOne(benchmark::State &state) {
    Response *r = anmo();
    if (!r) return state.SkipWithError("cannot load RESP.IU.ANMO.00.BHZ");
    const std::vector<double> &w = sweep();
    // Allocated before the loop so that only evaluation is timed.
    std::vector<double> re(w.size()), im(w.size());
    for (auto _ : state) {
        for (std::size_t k = 0; k < w.size(); ++k) eval_response(w[k], r, &re[k], &im[k]);
        benchmark::DoNotOptimize(re.data());
    }
    per_frequency(state);
}
BENCHMARK(BM_AnmoSweepOneByOne);

void BM_AnmoSweepMany(benchmark::State &state) {
    Response *r = anmo();
    if (!r) return state.SkipWithError("cannot load RESP.IU.ANMO.00.BHZ");
    const std::vector<double> &w = sweep();
    std::vector<double> re(w.size()), im(w.size());
    for (auto _ : state) {
        response_eval_n(w.data(), static_cast<int>(w.size()), r, re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
    }
    per_frequency(state);
}
BENCHMARK(BM_AnmoSweepMany);

// ---------------------------------------------------------------- per tap

// The baseline: a plain real dot product (one multiply and one add per tap).
__attribute__((noinline)) double dot(const double *a, const double *x, int n) {
    double s = 0;
    // Under strict floating-point rules the additions must happen in index order, which limits how
    // far the compiler can vectorise this loop.
    for (int i = 0; i < n; ++i) s += a[i] * x[i];
    return s;
}

void BM_DotProduct(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<double> a = lowpass(n), x = asymmetric(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(dot(a.data(), x.data(), n));
    }
    state.counters["ns_per_tap"] = benchmark::Counter(static_cast<double>(n) * state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DotProduct)->Arg(64)->Arg(72);

// FIR evaluation and the dot product of its length timed in alternating
// batches in one benchmark, so both see the same machine state; counters
// give ns per tap of each and their ratio (target: at most 4).
void fir_against_dot(benchmark::State &state, Response *r, int n, const char *what) {
    // n must be the tap count of the response's first group: it sizes the dot product and divides
    // both times.
    std::vector<double> a = lowpass(n), x = asymmetric(n);
    // The clock is read only around whole batches, so its cost is spread over 512 calls.
    constexpr int kBatch = 512;
    using clock = std::chrono::steady_clock;
    double fir_ns = 0, dot_ns = 0, re = 0, im = 0;
    long calls = 0;
    int k = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        for (int i = 0; i < kBatch; ++i) {
            // Steps through 1.000 to 1.255 Hz, twice per batch, so successive calls never get the
            // same frequency. k is a multiple of 512 and leaves the masked value equal to i & 255.
            double w = 2 * kPi * (1.0 + 0.001 * ((k + i) & 255));
            benchmark::DoNotOptimize(w);
            eval_response_group(w, &r->groups[0], &re, &im);
            benchmark::DoNotOptimize(re);
        }
        auto t1 = clock::now();
        for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(a.data());
            benchmark::DoNotOptimize(dot(a.data(), x.data(), n));
        }
        auto t2 = clock::now();
        fir_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        dot_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
        calls += kBatch;
        k += kBatch;
    }
    // Both kinds ran the same number of calls, so one count serves both: 65.536 ms over 1024000
    // calls of 64 taps is 1 ns per tap.
    const double per_fir = fir_ns / calls / n, per_dot = dot_ns / calls / n;
    // These are plain values already in nanoseconds, unlike the rate counters above, which hold
    // seconds.
    state.counters["fir_ns_per_tap"] = per_fir;
    state.counters["dot_ns_per_tap"] = per_dot;
    state.counters["ratio"] = per_fir / per_dot;
    std::fprintf(stderr, "FIR %d taps %s: %.3f ns/tap, dot product %.3f ns/tap, ratio %.2f (target <= 4)\n", n,
                 what, per_fir, per_dot, per_fir / per_dot);
}

void BM_FirPerTapAsymmetric64(benchmark::State &state) {
    static Response *r = make({fir_stage(asymmetric(64), 0, 40, 1)});
    fir_against_dot(state, r, 64, "asymmetric");
}
// The fixed count gives 2000 x 512 = 1024000 calls of each kind and spares the framework its
// search for an iteration count, whose trial runs would each print the summary line.
BENCHMARK(BM_FirPerTapAsymmetric64)->Iterations(2000);

void BM_FirPerTapSymmetric72(benchmark::State &state) {
    static Response *r = make({fir_stage(lowpass(72), 35.5, 40, 1)});
    fir_against_dot(state, r, 72, "symmetric");
}
BENCHMARK(BM_FirPerTapSymmetric72)->Iterations(2000);

} // namespace
