// correct_day.cpp - one day of 100 Hz data (8,640,000 samples) corrected
// through the RESP.IU.ANMO.00.BHZ chain, against FFTW's own forward and
// inverse real transforms of the same padded length (planned as the
// correction plans them), one thread, in one run: the median of each over
// rounds, their ratio, and the correction's peak memory as a multiple of
// the samples as float64.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fftw3.h>

#include "correct.h"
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
long peak_kb() {
    std::ifstream s("/proc/self/status");
    for (std::string line; std::getline(s, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}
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
    long peak = 0, before = 0;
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
        before = peak_kb();
        const auto t0 = std::chrono::steady_clock::now();
        if (response_correct(name.c_str(), x.data(), x.size(), dt, &o) != RESPONSE_OK) {
            char *log = elog_string(0);
            std::fprintf(stderr, "correct_day: %s\n", log ? log : "failed");
            return 1;
        }
        corr_s.push_back(seconds_since(t0));
        peak = std::max(peak, peak_kb());
    }
    const double samples_kb = static_cast<double>(n) * sizeof(double) / 1024;
    std::printf("correct_day: %zu samples at 100 Hz, padded to %zu; medians of %d rounds\n", n, nfft, rounds);
    std::printf("correct_day: FFTW forward + inverse %.3f s, correction %.3f s, ratio %.2f (at most 2)\n",
                median(fftw_s), median(corr_s), median(corr_s) / median(fftw_s));
    std::printf("correct_day: peak resident %.0f MB with the samples (%.0f MB): %.2f x the samples as float64 "
                "(at most 8); %.2f x above the process before the call\n",
                static_cast<double>(peak) / 1024, samples_kb / 1024, static_cast<double>(peak) / samples_kb,
                static_cast<double>(peak - before) / samples_kb);
    return 0;
}
