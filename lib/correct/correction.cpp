// correction.cpp - the steps of a response's removal from a trace, and the
// correction of one trace with FFTW's planned transforms.
//
// A real transform of even length n = 2 m is a complex transform of m
// points (the even samples as real parts, the odd as imaginary) and a pass
// that splits its values into the real transform's; the inverse is the same
// complex transform of the conjugated values, since
// IDFT(Z) = conj(DFT(conj(Z))) / m.  So one forward plan serves both
// directions, and the correction does its whole work between them in one
// pass over the bins: the split, the water level and the inverse of the
// response, the pre-filter, the product and the join of the inverse.
#include "correct/correction.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>

#include <fftw3.h>
#include <sys/mman.h>

#include "base/fork.hpp"

namespace resp {
namespace {

using cplx = std::complex<double>;

// FFTW's planner is not thread-safe; executing a plan is.
ForkSafeMutex g_planner;

// Memory for a transform or a grid, aligned for FFTW's vector code.  A
// large block is mapped from the system with huge pages asked for, which
// cuts its page faults; its pages read as zeros until written.
class Block {
public:
    explicit Block(std::size_t bytes) : bytes_(std::max<std::size_t>(bytes, 64)) {
        if (bytes_ >= kMapFrom) {
            void *p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            ::madvise(p, bytes_, MADV_HUGEPAGE);  // a hint: without huge pages the block is as good
            p_ = p;
            mapped_ = true;
        } else {
            p_ = std::aligned_alloc(64, (bytes_ + 63) / 64 * 64);
            if (!p_) throw std::bad_alloc();
        }
    }
    ~Block() {
        if (mapped_)
            ::munmap(p_, bytes_);
        else
            std::free(p_);
    }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    template <class T> T *as() const { return static_cast<T *>(p_); }
    // Whether its bytes are zero before anything is written.
    bool zeroed() const { return mapped_; }

private:
    static constexpr std::size_t kMapFrom = std::size_t{1} << 21;
    std::size_t bytes_;
    void *p_ = nullptr;
    bool mapped_ = false;
};

// An FFTW plan, destroyed under the planner's lock.
class Plan {
public:
    explicit Plan(fftw_plan p) : p_(p) {
        if (!p_) fail(Code::Internal, "FFTW made no plan");
    }
    ~Plan() {
        std::lock_guard<ForkSafeMutex> lock(g_planner);
        fftw_destroy_plan(p_);
    }
    Plan(const Plan &) = delete;
    Plan &operator=(const Plan &) = delete;
    fftw_plan get() const { return p_; }

private:
    fftw_plan p_;
};

template <class F> fftw_plan planned(F make) {
    std::lock_guard<ForkSafeMutex> lock(g_planner);
    return make();
}

std::size_t checked_length(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        fail(Code::Limit, "a transform of " + std::to_string(n) + " samples is too long");
    return n;
}

// The forward complex transform of m points in place, for any buffer
// aligned as Block aligns.  The plan of the last length asked for is kept
// for the process (under the planner's lock), so that the next trace of
// that padded length, the next day of a channel, skips the planning: for a
// day of 100 Hz samples FFTW takes about 0.2 s to build its twiddle tables,
// which hold about 1.2 x the trace's samples as float64.  The plan it
// replaces is released once its last caller is done with it.
std::shared_ptr<const Plan> g_kept_plan;  // guarded by g_planner
std::size_t g_kept_points = 0;            // guarded by g_planner

std::shared_ptr<const Plan> complex_plan(std::size_t m, cplx *buf) {
    checked_length(m);
    std::shared_ptr<const Plan> replaced;  // released after the lock, since its destructor takes it
    std::lock_guard<ForkSafeMutex> lock(g_planner);
    if (g_kept_plan && g_kept_points == m) return g_kept_plan;
    auto *c = reinterpret_cast<fftw_complex *>(buf);
    // FFTW_ESTIMATE plans without touching the buffer.
    const fftw_plan p = fftw_plan_dft_1d(static_cast<int>(m), c, c, FFTW_FORWARD, FFTW_ESTIMATE);
    if (!p) fail(Code::Internal, "FFTW made no plan");
    std::shared_ptr<const Plan> made;
    try {
        made = std::make_shared<const Plan>(p);
    } catch (...) {
        fftw_destroy_plan(p);
        throw;
    }
    replaced = std::move(g_kept_plan);
    g_kept_plan = made;
    g_kept_points = m;
    return made;
}

void run(const Plan &p, cplx *buf) {
    auto *c = reinterpret_cast<fftw_complex *>(buf);
    fftw_execute_dft(p.get(), c, c);
}

// The complex product, without the checks for infinities of operator*.
inline cplx mul(cplx a, cplx b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline cplx mul_i(cplx a) { return {-a.imag(), a.real()}; }

// e^{i j step} for j below count, each the product of two values of
// tables of about sqrt(count) entries, computed with sin and cos: within a
// few units in the last place, for 2 sqrt(count) sines and cosines.
class Rotations {
public:
    Rotations() = default;
    Rotations(double step, std::size_t count) : step_(step) {
        while ((std::size_t{1} << (2 * shift_)) < count) ++shift_;
        fine_.resize(std::size_t{1} << shift_);
        coarse_.resize((count >> shift_) + 1);
        for (std::size_t j = 0; j < fine_.size(); ++j) fine_[j] = unit(j);
        for (std::size_t j = 0; j < coarse_.size(); ++j) coarse_[j] = unit(j << shift_);
    }
    cplx operator()(std::size_t j) const { return mul(coarse_[j >> shift_], fine_[j & (fine_.size() - 1)]); }

private:
    cplx unit(std::size_t j) const {
        const double t = step_ * static_cast<double>(j);
        return {std::cos(t), std::sin(t)};
    }
    double step_ = 0;
    unsigned shift_ = 0;
    std::vector<cplx> fine_, coarse_;
};

// The twiddles of a real transform of n points through a complex one of
// n / 2: e^{-2 pi i k / n} for k up to n / 4.
Rotations twiddles(std::size_t n) { return Rotations(-2 * std::numbers::pi / static_cast<double>(n), n / 4 + 1); }

// The real transform's values at k and m - k (0 < k < m - k) from the
// complex transform's a = Z[k] and b = Z[m - k], w = e^{-2 pi i k / n}:
// the transforms of the even samples E = (a + conj b) / 2 and of the odd
// O = (a - conj b) / 2i, combined as E + w O and conj(E - w O).
inline void split_pair(cplx a, cplx b, cplx w, cplx &xk, cplx &xmk) {
    const cplx e = 0.5 * (a + std::conj(b)), o = -0.5 * mul_i(a - std::conj(b));
    const cplx wo = mul(w, o);
    xk = e + wo;
    xmk = std::conj(e - wo);
}

// The inverse of split_pair for the values y[k] and y[m - k] of a real
// transform, twice the complex transform's values there, conjugated (the
// inverse runs as a forward transform): conj(E' + i O') and
// conj(conj E' + i conj O') with E' = y[k] + conj y[m - k] and
// O' = (y[k] - conj y[m - k]) conj w.
inline void join_pair(cplx yk, cplx ymk, cplx w, cplx &zk, cplx &zmk) {
    const cplx e = yk + std::conj(ymk), o = mul(yk - std::conj(ymk), std::conj(w));
    zk = std::conj(e + mul_i(o));
    zmk = e - mul_i(o);
}

// Frequencies evaluated per call of the evaluator.
constexpr std::size_t kBlock = 4096;

double seconds_since(std::chrono::steady_clock::time_point &t) {
    const auto now = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(now - t).count();
    t = now;
    return s;
}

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

Trend trend_of(std::span<const double> x, bool linear) {
    const std::size_t n = x.size();
    Trend t;
    if (n == 0) return t;
    for (double v : x) t.mean += v;
    t.mean /= static_cast<double>(n);
    t.centre = (static_cast<double>(n) - 1) / 2;
    if (linear && n > 1) {
        double sxy = 0, sxx = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const double c = static_cast<double>(k) - t.centre;
            sxy += c * (x[k] - t.mean);
            sxx += c * c;
        }
        t.slope = sxy / sxx;
    }
    return t;
}

void remove_trend(std::span<double> x, bool linear) {
    const Trend t = trend_of(x, linear);
    for (std::size_t k = 0; k < x.size(); ++k) x[k] -= t.at(k);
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

double peak_magnitude(double largest_norm, std::span<const std::complex<double>> h) {
    if (largest_norm > 1e-300 && largest_norm < 1e300) return std::sqrt(largest_norm);
    double peak = 0;
    for (const auto &v : h) peak = std::max(peak, std::abs(v));
    return peak;
}

WaterLevel::WaterLevel(double peak, bool level, double db) {
    if (!level) return;
    floor_ = peak * std::pow(10.0, -db / 20);
    floor_squared_ = floor_ * floor_;
}

std::complex<double> WaterLevel::exact(std::complex<double> h) const {
    const double a = std::abs(h);
    if (a == 0) return 0;
    if (a < floor_) h = floor_ * (h / a);  // h / a first: floor / a may overflow
    return 1.0 / h;
}

void invert_with_water_level(std::span<std::complex<double>> h, bool level, double db) {
    double largest = 0;
    for (const auto &v : h) largest = std::max(largest, std::norm(v));
    const WaterLevel w(peak_magnitude(largest, h), level, db);
    for (auto &v : h) v = w.inverse(v);
}

double response_grid(const UnitResponse &r, std::size_t n, double dt, std::span<std::complex<double>> out) {
    const std::size_t bins = n / 2 + 1;
    if (out.size() < bins) fail(Code::Argument, "no room for the response grid");
    const double span = static_cast<double>(n) * dt;  // f_k = k / (n dt)
    const auto work = std::make_unique_for_overwrite<double[]>(3 * kBlock);
    double *hz = work.get(), *re = hz + kBlock, *im = re + kBlock;
    // The largest |H|^2 in four lanes, so that the loop runs in vectors.
    double peak[4] = {0, 0, 0, 0};
    for (std::size_t at = 0; at < bins; at += kBlock) {
        const std::size_t m = std::min(kBlock, bins - at);
        // (at + k) / span, with at + k exact as a double (below 2^53).
        const double first = static_cast<double>(at);
        for (std::size_t k = 0; k < m; ++k) hz[k] = (first + static_cast<double>(static_cast<int>(k))) / span;
        if (!r.at(hz, m, re, im)) throw Error("the response cannot be evaluated on the grid", last_code());
        cplx *o = out.data() + at;
        for (std::size_t k = 0; k < m; ++k) {
            o[k] = {re[k], im[k]};
            const double a2 = re[k] * re[k] + im[k] * im[k];
            peak[k % 4] = a2 > peak[k % 4] ? a2 : peak[k % 4];
        }
    }
    return peak_magnitude(std::max({peak[0], peak[1], peak[2], peak[3]}), out.first(bins));
}

namespace {

// The real transforms of one padded length in place.  An even length n
// runs as the complex transform of n / 2 points through the kept plan; the
// buffer holds the n samples, then the n / 2 complex values over the same
// memory.  An odd length takes FFTW's real transforms, each plan made just
// before its transform and let go after it (a plan's tables take about
// twice the samples' memory); the buffer holds n / 2 + 1 complex values.
class Transform {
public:
    explicit Transform(std::size_t n)
        : n_(checked_length(n)), bins_(n / 2 + 1), half_(n % 2 == 0),
          block_(sizeof(double) * (half_ ? n : 2 * bins_)) {
        if (half_) plan_ = complex_plan(n / 2, values());
    }
    bool half() const { return half_; }
    double *samples() const { return block_.as<double>(); }
    cplx *values() const { return block_.as<cplx>(); }
    std::size_t bins() const { return bins_; }

    // x padded with zeros, trend removed and tapered.
    void load(std::span<const double> x, const Trend &trend, double taper) {
        double *s = samples();
        for (std::size_t k = 0; k < x.size(); ++k) s[k] = x[k] - trend.at(k);
        cosine_taper(std::span(s, x.size()), taper);
        if (!block_.zeroed()) std::fill(s + x.size(), s + (half_ ? n_ : 2 * bins_), 0.0);
    }
    // The forward transform: for an even length, the complex values Z of
    // the samples as n / 2 complex points; for an odd, the spectrum.
    void forward() {
        if (half_) return run(*plan_, values());
        const Plan plan(planned([&] {
            return fftw_plan_dft_r2c_1d(static_cast<int>(n_), samples(), reinterpret_cast<fftw_complex *>(values()),
                                        FFTW_ESTIMATE);
        }));
        fftw_execute(plan.get());
    }
    // The n / 2 + 1 values of the spectrum, from what forward left.
    std::vector<cplx> spectrum() const {
        if (!half_) return std::vector<cplx>(values(), values() + bins_);
        const std::size_t m = n_ / 2;
        const cplx *z = values();
        std::vector<cplx> x(bins_);
        x[0] = z[0].real() + z[0].imag();
        x[m] = z[0].real() - z[0].imag();
        const Rotations w = twiddles(n_);
        for (std::size_t k = 1; 2 * k <= m; ++k) split_pair(z[k], z[m - k], w(k), x[k], x[m - k]);
        return x;
    }
    // The transform back from what the buffer holds: for an even length,
    // the values that join_pair gives; for an odd, the spectrum.  Then
    // divided by n (FFTW's transforms are unnormalised), its first
    // out.size() samples.
    void inverse(std::span<double> out) {
        const double scale = 1.0 / static_cast<double>(n_);
        if (half_) {
            run(*plan_, values());
            const cplx *z = values();
            for (std::size_t j = 0; 2 * j < out.size(); ++j) {
                out[2 * j] = z[j].real() * scale;
                if (2 * j + 1 < out.size()) out[2 * j + 1] = -z[j].imag() * scale;
            }
            return;
        }
        // Planning with FFTW_ESTIMATE leaves the spectrum in the buffer as it is.
        const Plan plan(planned([&] {
            return fftw_plan_dft_c2r_1d(static_cast<int>(n_), reinterpret_cast<fftw_complex *>(values()), samples(),
                                        FFTW_ESTIMATE);
        }));
        fftw_execute(plan.get());
        const double *s = samples();
        for (std::size_t k = 0; k < out.size(); ++k) out[k] = s[k] * scale;
    }

private:
    std::size_t n_, bins_;
    bool half_;
    Block block_;
    std::shared_ptr<const Plan> plan_;
};

// The pre-filter's weight at the bins k / span (k < bins), as
// prefilter_weight gives it, without a cosine per bin: in each taper
// cos(theta) = Re(e^{i theta_0} e^{i j step}), from the angle theta_0 at
// its first bin and j bins on.  Without a pre-filter, 1.
class BinWeights {
public:
    BinWeights(const CorrectionSteps &s, double span, std::size_t bins) {
        if (!s.prefilter) {
            fall_ = end_ = bins;
            return;
        }
        // With f1 < f2 <= f3 < f4 the four bins are in order.
        rise_ = first(s.f1, true, span, bins);
        flat_ = std::max(rise_, first(s.f2, false, span, bins));
        fall_ = std::max(flat_, first(s.f3, true, span, bins));
        end_ = std::max(fall_, first(s.f4, false, span, bins));
        const double pi = std::numbers::pi;
        rise_start_ = std::polar(1.0, pi * (static_cast<double>(rise_) / span - s.f1) / (s.f2 - s.f1));
        fall_start_ = std::polar(1.0, pi * (s.f4 - static_cast<double>(fall_) / span) / (s.f4 - s.f3));
        rise_steps_ = Rotations(pi / (span * (s.f2 - s.f1)), flat_ - rise_);
        fall_steps_ = Rotations(-pi / (span * (s.f4 - s.f3)), end_ - fall_);
    }
    [[gnu::always_inline]] double operator()(std::size_t k) const {
        if (k >= flat_ && k < fall_) return 1;
        if (k < rise_ || k >= end_) return 0;
        if (k < flat_) return (1 - mul(rise_start_, rise_steps_(k - rise_)).real()) / 2;
        return (1 - mul(fall_start_, fall_steps_(k - fall_)).real()) / 2;
    }

private:
    // The first bin whose frequency is above f (at or above when not strict).
    static std::size_t first(double f, bool strict, double span, std::size_t bins) {
        auto past = [&](std::size_t k) {
            const double fk = static_cast<double>(k) / span;
            return strict ? fk > f : fk >= f;
        };
        if (!(f * span < static_cast<double>(bins))) return bins;
        std::size_t k = f * span > 2 ? static_cast<std::size_t>(f * span) - 2 : 0;
        while (k < bins && !past(k)) ++k;
        while (k > 0 && past(k - 1)) --k;
        return k;
    }
    std::size_t rise_ = 0, flat_ = 0, fall_ = 0, end_ = 0;
    cplx rise_start_, fall_start_;
    Rotations rise_steps_, fall_steps_;
};

// What multiplies the spectrum at bin k: the pre-filter's weight times the
// inverse of the response with its water level.
class Gain {
public:
    Gain(const cplx *h, const WaterLevel &level, const BinWeights &weights) : h_(h), level_(level), weights_(weights) {}
    [[gnu::always_inline]] cplx operator()(std::size_t k) const {
        const double w = weights_(k);
        return w == 0 ? cplx(0) : w * level_.inverse(h_[k]);
    }

private:
    const cplx *h_;
    const WaterLevel &level_;
    const BinWeights &weights_;
};

// The spectrum's product with the gain, in the buffer, ready for the
// inverse: for an even length in one pass over the pairs of bins k and
// m - k, from the complex values to those the inverse transforms.
void filter(Transform &t, std::size_t n, const Gain &gain) {
    cplx *z = t.values();
    if (!t.half()) {
        for (std::size_t k = 0; k < t.bins(); ++k) z[k] = mul(z[k], gain(k));
        return;
    }
    const std::size_t m = n / 2;
    // Bins 0 and m, real: the imaginary parts of their products are
    // dropped, as a real inverse transform drops them.
    const double y0 = (z[0].real() + z[0].imag()) * gain(0).real(), ym = (z[0].real() - z[0].imag()) * gain(m).real();
    z[0] = {y0 + ym, ym - y0};
    const Rotations tw = twiddles(n);
    for (std::size_t k = 1; 2 * k < m; ++k) {
        const cplx w = tw(k);
        cplx xk, xmk;
        split_pair(z[k], z[m - k], w, xk, xmk);
        join_pair(mul(xk, gain(k)), mul(xmk, gain(m - k)), w, z[k], z[m - k]);
    }
    // Bin m / 2 pairs with itself: its value conj(Z), and what the inverse
    // takes there twice the product.
    if (m % 2 == 0 && m > 0) z[m / 2] = 2.0 * mul(std::conj(z[m / 2]), gain(m / 2));
}

} // namespace

std::vector<std::complex<double>> real_spectrum(std::span<const double> x, std::size_t n) {
    if (x.size() > n) fail(Code::Argument, "more samples than the transform's length");
    Transform t(n);
    t.load(x, Trend{}, 0);
    t.forward();
    return t.spectrum();
}

void correct_trace(std::span<double> x, double dt, const UnitResponse &r, const CorrectionSteps &s,
                   CorrectionTimes *times) {
    const std::size_t n = x.size();
    if (n == 0) return;
    if (!(dt > 0) || !std::isfinite(dt)) fail(Code::Argument, "a sample interval that is not positive");
    CorrectionTimes spent;
    auto clock = std::chrono::steady_clock::now();
    const std::size_t nfft = padded_length(n);
    Transform t(nfft);
    spent.plan = seconds_since(clock);
    t.load(x, trend_of(x, s.linear_trend), s.taper);
    spent.load = seconds_since(clock);
    t.forward();
    spent.forward = seconds_since(clock);
    {
        // The grid is written in full before it is read: no zeros first.
        // It is let go before the inverse, which for an odd length plans.
        const Block grid(sizeof(cplx) * t.bins());
        const double peak = response_grid(r, nfft, dt, std::span(grid.as<cplx>(), t.bins()));
        spent.grid = seconds_since(clock);
        const WaterLevel level(peak, s.water_level, s.water_level_db);
        const BinWeights weights(s, static_cast<double>(nfft) * dt, t.bins());
        filter(t, nfft, Gain(grid.as<cplx>(), level, weights));
        spent.filter = seconds_since(clock);
    }
    t.inverse(x);
    spent.inverse = seconds_since(clock);
    if (times) *times = spent;
}

} // namespace resp
