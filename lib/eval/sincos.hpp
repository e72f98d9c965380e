// sincos.hpp - cosine and sine of one argument together, for a double or for
// four lanes of a vector: lane k does what the double form does, operation
// for operation, so both give the same bits.  Every angle the evaluator
// needs comes from here.
//
// Arguments below 1.6e6 in magnitude are reduced by pi/2 in up to three
// steps, each carrying its rounding error; kernels on [-pi/4, pi/4] then give
// results within one ulp.  Larger and non-finite arguments go to the C
// library's sin and cos.  The constants, the reduction's thresholds and the
// kernels' form are fdlibm's (k_sin.c, k_cos.c and e_rem_pio2.c, as FreeBSD's
// msun keeps them), which carry this notice:
//
//   Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//
//   Developed at SunSoft, a Sun Microsystems, Inc. business.
//   Permission to use, copy, modify, and distribute this
//   software is freely granted, provided that this notice
//   is preserved.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace resp {

using v4d = double __attribute__((vector_size(32)));
using v4l = long __attribute__((vector_size(32)));

// Inlined into their callers only, so vector arguments never cross a call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace trig {

constexpr double kMaxReduce = 1.6e6;  // below 2^20 pi/2: fn * kPio2_1 is exact
constexpr double kRound = 0x1.8p52;   // x + kRound - kRound rounds x to an integer (|x| < 2^51)
constexpr double kInvPio2 = 6.36619772367581382433e-01;
constexpr double kPio2_1 = 1.57079632673412561417e+00, kPio2_1t = 6.07710050650619224932e-11;
constexpr double kPio2_2 = 6.07710050630396597660e-11, kPio2_2t = 2.02226624879595063154e-21;
constexpr double kPio2_3 = 2.02226624871116645580e-21, kPio2_3t = 8.47842766036889956997e-32;

// The bits of each value as an integer (int64_t, or four of them), and its
// biased exponent.
template <class T> [[gnu::always_inline]] inline auto bits(const T &x) {
    std::conditional_t<std::is_same_v<T, double>, std::int64_t, v4l> b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
template <class T> [[gnu::always_inline]] inline auto exponent(const T &x) { return (bits(x) >> 52) & 0x7ff; }

// y0 + y1 = x - fn pi/2 (fn an integer below 2^20): a first step good to
// about 85 bits; where it cancels more than 16 bits a second (118 bits), and
// where that cancels more than 49 a third.  Where no lane needs the second
// step the first is taken; otherwise all are formed and each lane picks.
template <class T> [[gnu::always_inline]] inline void reduce(const T &x, const T &fn, T &y0, T &y1) {
    const auto j = exponent(x);
    const T r1 = x - fn * kPio2_1, w1 = fn * kPio2_1t, y01 = r1 - w1;
    const auto two = j - exponent(y01) > 16;
    bool none;
    if constexpr (std::is_same_v<T, double>) none = !two;
    else none = !(two[0] | two[1] | two[2] | two[3]);
    if (none) return void((y0 = y01, y1 = (r1 - y01) - w1));
    const T p2 = fn * kPio2_2, r2 = r1 - p2, w2 = fn * kPio2_2t - ((r1 - r2) - p2), y02 = r2 - w2;
    const T p3 = fn * kPio2_3, r3 = r2 - p3, w3 = fn * kPio2_3t - ((r2 - r3) - p3), y03 = r3 - w3;
    const auto three = two & (j - exponent(y02) > 49);
    const T r = three ? r3 : two ? r2 : r1, w = three ? w3 : two ? w2 : w1;
    y0 = three ? y03 : two ? y02 : y01;
    y1 = (r - y0) - w;
}

// sin(x + y) for |x + y| <= pi/4, y the tail of a reduced argument.
template <class T> [[gnu::always_inline]] inline T kernel_sin(const T &x, const T &y) {
    constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                     S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                     S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
    const T z = x * x, w = z * z, v = z * x;
    const T r = S2 + z * (S3 + z * S4) + z * w * (S5 + z * S6);
    return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

// cos(x + y) for |x + y| <= pi/4.
template <class T> [[gnu::always_inline]] inline T kernel_cos(const T &x, const T &y) {
    constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                     C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                     C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
    const T z = x * x, w = z * z, hz = 0.5 * z, t = 1.0 - hz;
    const T r = z * (C1 + z * (C2 + z * C3)) + w * w * (C4 + z * (C5 + z * C6));
    return t + (((1.0 - t) - hz) + (z * r - x * y));
}

} // namespace trig

// c = cos(x), s = sin(x), for a double or lane by lane.
template <class T> [[gnu::always_inline]] inline void sin_cos(const T &x, T &c, T &s) {
    using namespace trig;
    constexpr bool scalar = std::is_same_v<T, double>;
    const auto ax = bits(x) & 0x7fffffffffffffffL;
    const auto small = ax <= bits(0x1.921fb54442d18p-1);
    if constexpr (scalar) {
        if (!(std::fabs(x) < kMaxReduce)) return void((c = std::cos(x), s = std::sin(x)));
    }
    // |x| <= pi/4 needs no reduction (which would leave x, tail 0, quadrant
    // 0): where every lane is so, the kernels alone.
    bool all_small;
    if constexpr (scalar) all_small = small;
    else all_small = small[0] & small[1] & small[2] & small[3];
    if (all_small) return void((c = kernel_cos(x, T{}), s = kernel_sin(x, T{})));
    const T t = x * kInvPio2 + kRound;
    const auto n = bits(t) & 3;  // the quadrant: fn mod 4
    T y0, y1;
    reduce(x, t - kRound, y0, y1);
    const T kc = kernel_cos(y0, y1), ks = kernel_sin(y0, y1);
    const auto odd = (n & 1) != 0;
    const T a = odd ? ks : kc, b = odd ? kc : ks;
    c = ((n == 1) | (n == 2)) ? -a : a;
    s = (n & 2) != 0 ? -b : b;
    if constexpr (!scalar) {
        const v4l big = ax >= bits(kMaxReduce);  // NaN too
        for (int k = 0; k < 4; ++k)
            if (big[k]) c[k] = std::cos(x[k]), s[k] = std::sin(x[k]);
    }
}

#pragma GCC diagnostic pop

} // namespace resp
