// correction.hpp - the instrument response removed from a recorded trace:
// each step of the correction, and the correction of one trace through a
// response loaded once.
//
// Conventions: the forward transform is X(f) = sum_n x[n] e^{-2 pi i f n dt}
// (FFTW's, numpy's), under which a causal response multiplies the spectrum
// of the ground motion by H(f), the response as the library evaluates it
// (s = 2 pi i f); the correction divides by it.  The corrected trace is in
// metres, metres per second or metres per second squared (ground motion),
// pascals (pressure), or per strain.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "inventory/evaluate.hpp"

namespace resp {

// What a correction is asked for, with the field's defaults.
struct CorrectionSteps {
    bool linear_trend = false;   // remove the least-squares line, else the mean
    double taper = 0.05;         // fraction of the samples under a cosine taper, half at each end (0: none)
    bool prefilter = false;      // a cosine taper in frequency from f1 up to f2 and from f3 down to f4 (Hz)
    double f1 = 0, f2 = 0, f3 = 0, f4 = 0;
    bool water_level = true;     // where |H| lies more than water_level_db below its peak, |H| is raised to it
    double water_level_db = 60;
};

// The smallest length of the form 2^a 3^b 5^c that is n or more.
std::size_t fast_length(std::size_t n);
// The padded length of a correction of n samples: fast_length(2 n).
std::size_t padded_length(std::size_t n);

// The mean, or the least-squares line, of samples: at(k) is its value at
// sample k.
struct Trend {
    double mean = 0, slope = 0, centre = 0;
    double at(std::size_t k) const { return mean + slope * (static_cast<double>(k) - centre); }
};
Trend trend_of(std::span<const double> x, bool linear);
// The mean, or the least-squares line, subtracted.
void remove_trend(std::span<double> x, bool linear);
// A cosine (Hann) taper over round(fraction n / 2) samples at each end:
// w[k] = (1 - cos(pi k / m)) / 2 for k < m.
void cosine_taper(std::span<double> x, double fraction);
// The pre-filter's weight at f: 0 outside [f1, f4], 1 inside [f2, f3],
// (1 - cos(pi (f - f1) / (f2 - f1))) / 2 rising and its mirror falling.
double prefilter_weight(double f, double f1, double f2, double f3, double f4);
// The largest |h| of h, given the largest |h|^2 of its values (0 for none):
// its root, or where the squares over- or underflow, |h| taken anew.
double peak_magnitude(double largest_norm, std::span<const std::complex<double>> h);
// The inverse of a response with a water level at floor = peak *
// 10^(-db / 20) (0 without): h raised to the floor in magnitude where it
// is below (its phase kept), then 1 / h; 0 where h is 0.
class WaterLevel {
public:
    WaterLevel(double peak, bool level, double db);
    std::complex<double> inverse(std::complex<double> h) const {
        const double a2 = h.real() * h.real() + h.imag() * h.imag();
        // conj(h) / |h|^2, or below the floor conj(h) / (|h| floor), where
        // |h|^2 neither over- nor underflows.
        if (!(a2 > 1e-300 && a2 < 1e300)) return exact(h);
        const double s = a2 >= floor_squared_ ? 1 / a2 : 1 / (std::sqrt(a2) * floor_);
        return {h.real() * s, -h.imag() * s};
    }

private:
    std::complex<double> exact(std::complex<double> h) const;
    double floor_ = 0, floor_squared_ = 0;
};
// The water level applied to the values of h, in place: each replaced by
// its inverse, the level taken from the largest |h| of h.
void invert_with_water_level(std::span<std::complex<double>> h, bool level, double db);

// Frequencies k / (n dt) for k = 0 .. n / 2, the real transform's bins.
// The response at them, per unit, in interleaved (re, im) pairs: what a
// correction multiplies the spectrum by before the water level.  Returns
// the largest |H| on the grid (peak_magnitude).
double response_grid(const UnitResponse &r, std::size_t n, double dt, std::span<std::complex<double>> out);

// The forward real transform of x padded with zeros to n samples, its
// n / 2 + 1 values (step 4 of a correction).
std::vector<std::complex<double>> real_spectrum(std::span<const double> x, std::size_t n);

// Seconds a correction spent in each part, for benchmarks.
struct CorrectionTimes {
    double plan = 0;     // the transform's buffer and plan (none when the plan of its length is kept)
    double load = 0;     // the trend removed, the taper and the padding, into the buffer
    double forward = 0;  // the forward transform
    double grid = 0;     // the response at the bins (response_grid)
    double filter = 0;   // the water level, the inverse, the pre-filter and the product
    double inverse = 0;  // the inverse transform and the samples out
};

// The correction of x (sampled every dt seconds) in place: trend, taper,
// padding to padded_length, forward transform, the response's inverse with
// the water level and the pre-filter, inverse transform, the first
// x.size() samples.  Memory: the padded transform's buffer, the response
// at every bin, and the plan of the transform (kept for the next trace of
// its length).  times, when given, receives the seconds of each part.
void correct_trace(std::span<double> x, double dt, const UnitResponse &r, const CorrectionSteps &steps,
                   CorrectionTimes *times = nullptr);

} // namespace resp
