// sincos.hpp - cosine and sine of one argument together, for the
// evaluator's angles, in scalar and in four-lane (AVX) form with the same
// operations lane for lane, so both give the same bits.
//
// The argument is reduced by pi/2 in three parts (Cody and Waite, with the
// rounding error of each step carried), then minimax kernels on [-pi/4,
// pi/4] in the classic form: the error stays below one ulp.  Arguments of
// 1.6e6 or more in magnitude, and non-finite ones, go to the C library.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

namespace resp {

using v4d = double __attribute__((vector_size(32)));
using v4l = long __attribute__((vector_size(32)));
using v4u = unsigned long __attribute__((vector_size(32)));

namespace trig {

// Inlined into their callers only, so vector arguments never cross a call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

constexpr double kMaxReduce = 1.6e6;  // below 2^20 pi/2: fn * pio2_1 is exact
constexpr double kRound = 0x1.8p52;   // x + kRound - kRound rounds x to an integer (|x| < 2^51)
constexpr double kInvPio2 = 6.36619772367581382433e-01;
constexpr double kPio2_1 = 1.57079632673412561417e+00, kPio2_1t = 6.07710050650619224932e-11;
constexpr double kPio2_2 = 6.07710050630396597660e-11, kPio2_2t = 2.02226624879595063154e-21;
constexpr double kPio2_3 = 2.02226624871116645580e-21, kPio2_3t = 8.47842766036889956997e-32;

// The integers of a value's width: int64_t, or four of them.
template <class T> struct Bits { using type = std::int64_t; };
template <> struct Bits<v4d> { using type = v4l; };

// Biased exponent of each value.
inline std::int64_t exponent(double x) {
    std::int64_t b;
    std::memcpy(&b, &x, sizeof b);
    return (b >> 52) & 0x7ff;
}
inline void exponent(const v4d &x, v4l &e) { e = reinterpret_cast<v4l>((reinterpret_cast<const v4u &>(x) >> 52) & 0x7ff); }
inline void exponent(double x, std::int64_t &e) { e = exponent(x); }

// y0 + y1 = x - fn pi/2 (fn an integer below 2^20): a first step good to
// about 85 bits; where it cancels more than 16 bits a second (118 bits),
// and where that cancels more than 49 a third.  All three steps are formed
// and the needed one picked, so that four lanes do what one does.
template <class T> [[gnu::always_inline]] inline void reduce(const T &x, const T &fn, T &y0, T &y1) {
    typename Bits<T>::type j, e1, e2;
    exponent(x, j);
    const T r1 = x - fn * kPio2_1, w1 = fn * kPio2_1t, y01 = r1 - w1;
    const T p2 = fn * kPio2_2, r2 = r1 - p2, w2 = fn * kPio2_2t - ((r1 - r2) - p2), y02 = r2 - w2;
    const T p3 = fn * kPio2_3, r3 = r2 - p3, w3 = fn * kPio2_3t - ((r2 - r3) - p3), y03 = r3 - w3;
    exponent(y01, e1);
    exponent(y02, e2);
    const auto two = j - e1 > 16;
    const auto three = two & (j - e2 > 49);
    const T r = three ? r3 : two ? r2 : r1, w = three ? w3 : two ? w2 : w1;
    y0 = three ? y03 : two ? y02 : y01;
    y1 = (r - y0) - w;
}

// sin(x + y) for |x + y| <= pi/4, y the tail of a reduced argument.
template <class T> [[gnu::always_inline]] inline void kernel_sin(const T &x, const T &y, T &out) {
    constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                     S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                     S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
    const T z = x * x, w = z * z;
    const T r = S2 + z * (S3 + z * S4) + z * w * (S5 + z * S6);
    const T v = z * x;
    out = x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

// cos(x + y) for |x + y| <= pi/4.
template <class T> [[gnu::always_inline]] inline void kernel_cos(const T &x, const T &y, T &out) {
    constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                     C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                     C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
    const T z = x * x, w = z * z;
    const T r = z * (C1 + z * (C2 + z * C3)) + w * w * (C4 + z * (C5 + z * C6));
    const T hz = 0.5 * z;
    const T t = 1.0 - hz;
    out = t + (((1.0 - t) - hz) + (z * r - x * y));
}

} // namespace trig

// c = cos(x), s = sin(x).
inline void sin_cos(double x, double &c, double &s) {
    using namespace trig;
    if (std::fabs(x) <= 0x1.921fb54442d18p-1) {  // |x| <= pi/4: nothing to reduce
        kernel_cos(x, 0.0, c);
        kernel_sin(x, 0.0, s);
        return;
    }
    if (!(std::fabs(x) < kMaxReduce)) {
        c = std::cos(x);
        s = std::sin(x);
        return;
    }
    const double t = x * kInvPio2 + kRound;
    std::int64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    const int n = static_cast<int>(bits & 3);  // the quadrant: fn mod 4
    double y0, y1;
    reduce(x, t - kRound, y0, y1);
    double kc, ks;
    kernel_cos(y0, y1, kc);
    kernel_sin(y0, y1, ks);
    const double a = n & 1 ? ks : kc, b = n & 1 ? kc : ks;
    c = n == 1 || n == 2 ? -a : a;
    s = n & 2 ? -b : b;
}

// sin_cos of four arguments, lane by lane.  Where every |x| <= pi/4 the
// reduction (which would leave x as it is) is skipped.
[[gnu::target("avx2"), gnu::always_inline]] inline void sin_cos4(const v4d &x, v4d &c, v4d &s) {
    using namespace trig;
    const v4u abs_bits = reinterpret_cast<v4u>(x) & 0x7fffffffffffffffUL;
    const v4d ax = reinterpret_cast<v4d>(abs_bits);
    if (_mm256_movemask_pd(reinterpret_cast<__m256d>(ax <= 0x1.921fb54442d18p-1)) == 0xf) {
        kernel_cos(x, v4d{} + 0.0, c);
        kernel_sin(x, v4d{} + 0.0, s);
        return;
    }
    if (_mm256_movemask_pd(reinterpret_cast<__m256d>(ax < kMaxReduce)) != 0xf) [[unlikely]] {
        for (int k = 0; k < 4; ++k) {
            double ck, sk;
            sin_cos(x[k], ck, sk);
            c[k] = ck;
            s[k] = sk;
        }
        return;
    }
    const v4d t = x * kInvPio2 + kRound;
    const v4l n = reinterpret_cast<v4l>(t) & 3;
    v4d y0, y1;
    reduce(x, t - kRound, y0, y1);
    v4d kc, ks;
    kernel_cos(y0, y1, kc);
    kernel_sin(y0, y1, ks);
    const v4l odd = (n & 1) != 0;
    const v4d a = odd ? ks : kc, b = odd ? kc : ks;
    c = ((n == 1) | (n == 2)) ? -a : a;
    s = (n & 2) != 0 ? -b : b;
}

#pragma GCC diagnostic pop

} // namespace resp
