// correct_day.cpp - one day of 100 Hz data (8,640,000 samples) corrected
// through the RESP.IU.ANMO.00.BHZ chain, against FFTW's own forward and
// inverse real transforms of the same padded length (FFTW_ESTIMATE, the
// planning not timed), one thread, in one run: the median of each over
// rounds, their ratio, and the correction's peak memory as a multiple of
// the samples as float64 above what the process held before the call.
// The first call plans the transform, later ones take the kept plan: both
// are shown.  Then one correction's seconds in each part, and the
// evaluator's batched time at the same frequencies.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fftw3.h>

#include "correct.h"
#include "correct/correction.hpp"
#include "elog.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The process's resident peak (kB), after clear_refs 5 resets it.
long status_kb(const char *field) {
    std::ifstream s("/proc/self/status");
    for (std::string line; std::getline(s, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}
long peak_kb() { return status_kb("VmHWM:"); }
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

} // namespace

int main(int argc, char **argv) {
    const std::string name = std::string(RESPONSE_TEST_DATA) + "/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ@2010-02-27";
    const std::size_t n = 8640000;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const double dt = 0.01;
    const std::size_t nfft = response_fft_length(n);
    std::vector<double> day(n);
    for (std::size_t k = 0; k < n; ++k)
        day[k] = 1e4 * std::sin(2e-3 * static_cast<double>(k)) + 300 * std::sin(0.7 * static_cast<double>(k)) +
                 static_cast<double>((k * 2654435761u) % 1000);

    std::vector<double> fftw_s, corr_s;
    long above = 0, peak = 0, kept = 0;
    for (int r = 0; r < rounds; ++r) {
        {
            double *buf = static_cast<double *>(fftw_malloc(sizeof(double) * 2 * (nfft / 2 + 1)));
            auto *c = reinterpret_cast<fftw_complex *>(buf);
            fftw_plan f = fftw_plan_dft_r2c_1d(static_cast<int>(nfft), buf, c, FFTW_ESTIMATE);
            fftw_plan b = fftw_plan_dft_c2r_1d(static_cast<int>(nfft), c, buf, FFTW_ESTIMATE);
            std::copy(day.begin(), day.end(), buf);
            std::fill(buf + n, buf + 2 * (nfft / 2 + 1), 0.0);
            const auto t0 = std::chrono::steady_clock::now();
            fftw_execute(f);
            fftw_execute(b);
            fftw_s.push_back(seconds_since(t0));
            fftw_destroy_plan(f);
            fftw_destroy_plan(b);
            fftw_free(buf);
        }
        std::vector<double> x = day;
        ResponseCorrection o;
        response_correction_defaults(&o);
        o.per = RESPONSE_UNITS_VELOCITY;
        o.prefilter = 1, o.f1 = 0.005, o.f2 = 0.01, o.f3 = 20, o.f4 = 40;
        reset_peak();
        const long before = peak_kb();
        const auto t0 = std::chrono::steady_clock::now();
        if (response_correct(name.c_str(), x.data(), x.size(), dt, &o) != RESPONSE_OK) {
            char *log = elog_string(0);
            std::fprintf(stderr, "correct_day: %s\n", log ? log : "failed");
            return 1;
        }
        corr_s.push_back(seconds_since(t0));
        peak = std::max(peak, peak_kb());
        above = std::max(above, peak_kb() - before);
        if (r == 0) kept = status_kb("VmRSS:") - before;
    }
    const double samples_kb = static_cast<double>(n) * sizeof(double) / 1024;
    std::printf("correct_day: %zu samples at 100 Hz, padded to %zu; medians of %d rounds\n", n, nfft, rounds);
    std::printf("correct_day: FFTW forward + inverse %.3f s, correction %.3f s, ratio %.2f (at most 2)\n",
                median(fftw_s), median(corr_s), median(corr_s) / median(fftw_s));
    std::printf("correct_day: the first call (planning) %.3f s, ratio %.2f\n", corr_s[0], corr_s[0] / median(fftw_s));
    std::printf("correct_day: peak resident %.0f MB with the samples (%.0f MB): %.2f x the samples as float64 "
                "above the process before the call (at most 8); the plan kept after it %.2f x\n",
                static_cast<double>(peak) / 1024, samples_kb / 1024, static_cast<double>(above) / samples_kb,
                static_cast<double>(kept) / samples_kb);

    // One correction in parts, through the same response and steps.
    resp::CorrectionSteps s;
    s.prefilter = true, s.f1 = 0.005, s.f2 = 0.01, s.f3 = 20, s.f4 = 40;
    const resp::UnitResponse r(name, resp::UnitKind::Velocity);
    std::vector<double> x = day;
    resp::CorrectionTimes t;
    resp::correct_trace(x, dt, r, s, &t);
    // The evaluator alone at the grid's frequencies, in the grid's blocks.
    const std::size_t bins = nfft / 2 + 1, block = 4096;
    std::vector<double> hz(block), re(block), im(block);
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < bins; at += block) {
        const std::size_t m = std::min(block, bins - at);
        for (std::size_t k = 0; k < m; ++k) hz[k] = static_cast<double>(at + k) / (static_cast<double>(nfft) * dt);
        r.at(hz.data(), m, re.data(), im.data());
    }
    const double eval_s = seconds_since(t0);
    const double total = t.plan + t.load + t.forward + t.grid + t.filter + t.inverse;
    std::printf("correct_day: one kept-plan correction %.3f s: plan %.3f, trend/taper/padding %.3f, forward %.3f, "
                "grid %.3f, water level/inverse/pre-filter/product %.3f, inverse %.3f\n",
                total, t.plan, t.load, t.forward, t.grid, t.filter, t.inverse);
    std::printf("correct_day: the evaluator alone at the %zu bins %.3f s (%.1f ns each); the grid's own %.3f s\n", bins,
                eval_s, 1e9 * eval_s / static_cast<double>(bins), t.grid - eval_s);
    // What the rest of the correction leaves the evaluator within 2 x FFTW's time.
    const double room = 2 * median(fftw_s) - (total - eval_s);
    std::printf("correct_day: within 2 x FFTW's time the evaluator would take at most %.3f s (%.1f ns a frequency)\n",
                room, 1e9 * room / static_cast<double>(bins));
    return 0;
}
