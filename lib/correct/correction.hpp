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

// The mean, or the least-squares line, subtracted.
void remove_trend(std::span<double> x, bool linear);
// A cosine (Hann) taper over round(fraction n / 2) samples at each end:
// w[k] = (1 - cos(pi k / m)) / 2 for k < m.
void cosine_taper(std::span<double> x, double fraction);
// The pre-filter's weight at f: 0 outside [f1, f4], 1 inside [f2, f3],
// (1 - cos(pi (f - f1) / (f2 - f1))) / 2 rising and its mirror falling.
double prefilter_weight(double f, double f1, double f2, double f3, double f4);
// The inverse of a response with a water level: h raised to
// peak * 10^(-db / 20) in magnitude where it is below (its phase kept),
// then 1 / h; 0 where h is 0.
void invert_with_water_level(std::span<std::complex<double>> h, bool level, double db);

// Frequencies k / (n dt) for k = 0 .. n / 2, the real transform's bins.
// The response at them, per unit, in interleaved (re, im) pairs: what a
// correction multiplies the spectrum by before the water level.
void response_grid(const UnitResponse &r, std::size_t n, double dt, std::span<std::complex<double>> out);

// The forward real transform of x padded with zeros to n samples, its
// n / 2 + 1 values (step 4 of a correction).
std::vector<std::complex<double>> real_spectrum(std::span<const double> x, std::size_t n);

// The correction of x (sampled every dt seconds) in place: trend, taper,
// padding to padded_length, forward transform, the response's inverse with
// the water level and the pre-filter, inverse transform, the first
// x.size() samples.  Memory: the padded transform's buffer and the response
// of a block of frequencies at a time.
void correct_trace(std::span<double> x, double dt, const UnitResponse &r, const CorrectionSteps &steps);

} // namespace resp
