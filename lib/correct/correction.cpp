// correction.cpp - the steps of a response's removal from a trace, and the
// correction of one trace with FFTW's planned real transforms.
#include "correct/correction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

#include <fftw3.h>

#include "base/fork.hpp"

namespace resp {
namespace {

// FFTW's planner is not thread-safe; executing a plan is.
ForkSafeMutex g_planner;

// FFTW memory and a plan, released with their owner.
struct FftwBuffer {
    double *p = nullptr;
    explicit FftwBuffer(std::size_t n) : p(static_cast<double *>(fftw_malloc(sizeof(double) * n))) {
        if (!p) throw std::bad_alloc();
    }
    ~FftwBuffer() { fftw_free(p); }
    FftwBuffer(const FftwBuffer &) = delete;
    FftwBuffer &operator=(const FftwBuffer &) = delete;
};

struct Plan {
    fftw_plan p = nullptr;
    explicit Plan(fftw_plan q) : p(q) {
        if (!p) fail(Code::Internal, "FFTW made no plan");
    }
    ~Plan() {
        std::lock_guard<ForkSafeMutex> lock(g_planner);
        fftw_destroy_plan(p);
    }
    Plan(const Plan &) = delete;
    Plan &operator=(const Plan &) = delete;
};

// Frequencies evaluated per call of the evaluator.
constexpr std::size_t kBlock = 4096;

} // namespace

std::size_t fast_length(std::size_t n) {
    if (n <= 1) return 1;
    if (n > (std::numeric_limits<std::size_t>::max() >> 3)) fail(Code::Limit, "a trace too long to transform");
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (std::size_t a = 1; a < 2 * n; a *= 2)
        for (std::size_t b = a; b < 2 * n; b *= 3)
            for (std::size_t c = b; c < 2 * n; c *= 5)
                if (c >= n && c < best) best = c;
    return best;
}

std::size_t padded_length(std::size_t n) { return fast_length(2 * n); }

void remove_trend(std::span<double> x, bool linear) {
    const std::size_t n = x.size();
    if (n == 0) return;
    double mean = 0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(n);
    double slope = 0, centre = (static_cast<double>(n) - 1) / 2;
    if (linear && n > 1) {
        double sxy = 0, sxx = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const double t = static_cast<double>(k) - centre;
            sxy += t * (x[k] - mean);
            sxx += t * t;
        }
        slope = sxy / sxx;
    }
    for (std::size_t k = 0; k < n; ++k) x[k] -= mean + slope * (static_cast<double>(k) - centre);
}

void cosine_taper(std::span<double> x, double fraction) {
    const std::size_t n = x.size();
    if (!(fraction > 0) || n < 2) return;
    const auto m = std::min<std::size_t>(static_cast<std::size_t>(std::llround(fraction * static_cast<double>(n) / 2)),
                                         n / 2);
    for (std::size_t k = 0; k < m; ++k) {
        const double w = (1 - std::cos(std::numbers::pi * static_cast<double>(k) / static_cast<double>(m))) / 2;
        x[k] *= w;
        x[n - 1 - k] *= w;
    }
}

double prefilter_weight(double f, double f1, double f2, double f3, double f4) {
    if (f <= f1 || f >= f4) return 0;
    if (f < f2) return (1 - std::cos(std::numbers::pi * (f - f1) / (f2 - f1))) / 2;
    if (f > f3) return (1 - std::cos(std::numbers::pi * (f4 - f) / (f4 - f3))) / 2;
    return 1;
}

void invert_with_water_level(std::span<std::complex<double>> h, bool level, double db) {
    double floor = 0;
    if (level) {
        double peak = 0;
        for (const auto &v : h) peak = std::max(peak, std::abs(v));
        floor = peak * std::pow(10.0, -db / 20);
    }
    for (auto &v : h) {
        const double a = std::abs(v);
        if (a == 0) {
            v = 0;
            continue;
        }
        if (a < floor) v *= floor / a;
        v = 1.0 / v;
    }
}

void response_grid(const UnitResponse &r, std::size_t n, double dt, std::span<std::complex<double>> out) {
    const std::size_t bins = n / 2 + 1;
    if (out.size() < bins) fail(Code::Argument, "no room for the response grid");
    const double span = static_cast<double>(n) * dt;  // f_k = k / (n dt)
    std::vector<double> hz(kBlock), re(kBlock), im(kBlock);
    for (std::size_t at = 0; at < bins; at += kBlock) {
        const std::size_t m = std::min(kBlock, bins - at);
        for (std::size_t k = 0; k < m; ++k) hz[k] = static_cast<double>(at + k) / span;
        if (!r.at(hz.data(), m, re.data(), im.data())) throw Error("the response cannot be evaluated on the grid", last_code());
        for (std::size_t k = 0; k < m; ++k) out[at + k] = {re[k], im[k]};
    }
}

namespace {

// The real transforms of one padded length in place: the buffer holds n
// samples, then n / 2 + 1 complex values over the same memory.  Each plan
// is made just before its transform and let go after it: a plan's tables
// take about twice the samples' memory, so that the two never coexist with
// each other or with the response grid the correction holds between them.
class Transform {
public:
    explicit Transform(std::size_t n) : n_(n), bins_(n / 2 + 1), buf_(2 * bins_) {
        if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            fail(Code::Limit, "a transform of " + std::to_string(n) + " samples is too long");
    }
    // x padded with zeros, transformed: the spectrum.
    std::complex<double> *forward(std::span<const double> x) {
        auto *c = reinterpret_cast<fftw_complex *>(buf_.p);
        const Plan plan(planned([&] { return fftw_plan_dft_r2c_1d(static_cast<int>(n_), buf_.p, c, FFTW_ESTIMATE); }));
        std::copy(x.begin(), x.end(), buf_.p);
        std::fill(buf_.p + x.size(), buf_.p + 2 * bins_, 0.0);
        fftw_execute(plan.p);
        return reinterpret_cast<std::complex<double> *>(buf_.p);
    }
    // The spectrum transformed back, divided by n (FFTW's inverse is
    // unnormalised), its first out.size() samples.
    void inverse(std::span<double> out) {
        auto *c = reinterpret_cast<fftw_complex *>(buf_.p);
        // Planning with FFTW_ESTIMATE leaves the spectrum in the buffer as it is.
        const Plan plan(planned([&] { return fftw_plan_dft_c2r_1d(static_cast<int>(n_), c, buf_.p, FFTW_ESTIMATE); }));
        fftw_execute(plan.p);
        const double scale = 1.0 / static_cast<double>(n_);
        for (std::size_t k = 0; k < out.size(); ++k) out[k] = buf_.p[k] * scale;
    }
    std::size_t bins() const { return bins_; }

private:
    template <class F> static fftw_plan planned(F make) {
        std::lock_guard<ForkSafeMutex> lock(g_planner);
        return make();
    }
    std::size_t n_, bins_;
    FftwBuffer buf_;
};

} // namespace

std::vector<std::complex<double>> real_spectrum(std::span<const double> x, std::size_t n) {
    if (x.size() > n) fail(Code::Argument, "more samples than the transform's length");
    Transform t(n);
    const std::complex<double> *spectrum = t.forward(x);
    return std::vector<std::complex<double>>(spectrum, spectrum + t.bins());
}

void correct_trace(std::span<double> x, double dt, const UnitResponse &r, const CorrectionSteps &s) {
    const std::size_t n = x.size();
    if (n == 0) return;
    if (!(dt > 0) || !std::isfinite(dt)) fail(Code::Argument, "a sample interval that is not positive");
    const std::size_t nfft = padded_length(n);
    Transform t(nfft);
    remove_trend(x, s.linear_trend);
    cosine_taper(x, s.taper);
    std::complex<double> *spectrum = t.forward(x);

    std::vector<std::complex<double>> h(t.bins());
    response_grid(r, nfft, dt, h);
    invert_with_water_level(h, s.water_level, s.water_level_db);
    const double span = static_cast<double>(nfft) * dt;
    for (std::size_t k = 0; k < t.bins(); ++k) {
        std::complex<double> g = h[k];
        if (s.prefilter) g *= prefilter_weight(static_cast<double>(k) / span, s.f1, s.f2, s.f3, s.f4);
        spectrum[k] *= g;
    }
    h = {};
    t.inverse(x);
}

} // namespace resp
