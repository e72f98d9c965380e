// eval.cpp - complex response of a group, and of a whole response.
//
// omega is in rad/s throughout.  A group's value is P times the A0 and the
// gain of the channel's gain rules (Arr.a0, Arr.scale; gains.cpp), P the
// transfer function of its parameter record:
//   PAZ   P = prod(s - z_k) / prod(s - p_k), s = i omega (or i f for Hz)
//   IIR   P = prod(z - z_k) / prod(z - p_k), z = e^{i omega T}
//   FIR   P = sum b_k e^{-i omega (k - m) T} / sum a_k e^{-i omega k T}
//   FAP   natural cubic splines through amplitude and unwrapped phase, exact at the rows.
// Each kind has one kernel, written once for a double and for four lanes of
// a vector in which lane k does what the double form does, operation for
// operation (nothing reassociated), so every form gives the same bits.  The
// FIR sums' multiply-adds are fused: one instruction in the routes built
// for AVX2 and FMA, the C library's correctly rounded fma in the baseline's.
// The lanes hold four frequencies (response_eval_n) or four symmetric FIRs
// of one response (a Batch, for eval_response).  A whole
// response is the product of its applied groups' values in group order.
// Real factors (A0, then gain) scale both parts, so zero signs stay as a
// real product gives them.  A non-finite omega gives NaN parts (not a failure).
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "elog.h"
#include "channel/units.hpp"
#include "eval/eval.hpp"
#include "eval/gains.hpp"
#include "records/records.hpp"
#include "eval/sincos.hpp"

namespace resp {
namespace {

constexpr double kPi = 3.141592653589793, kTwoPi = 2.0 * kPi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN(), kInf = std::numeric_limits<double>::infinity();
constexpr int J = kChains;

// Vector arguments never cross a call: every function over them is inlined
// (the lambdas' instantiations are reported at the end of the file).
#pragma GCC diagnostic ignored "-Wpsabi"

using v4 = v4d;
using m4 = v4l;
using v2 = double __attribute__((vector_size(16)));
using m2 = long __attribute__((vector_size(16)));

// ---------------------------------------------------------------- lanes

// A double is one lane, a v4 four (a v2 pairs the products of a pole-zero
// stage); Mask<T> is what comparing two T gives.
template <class T>
using Mask = std::conditional_t<std::is_same_v<T, double>, bool, std::conditional_t<std::is_same_v<T, v2>, m2, m4>>;
template <class T> constexpr int kLanes = sizeof(T) / sizeof(double);

// Everything over lanes is inlined into its caller.
#define INLINE [[gnu::always_inline]] inline
#define INLINE_LAMBDA __attribute__((always_inline))
template <class T> INLINE T sel(const Mask<T> &m, const T &a, const T &b) { return m ? a : b; }
template <class T> INLINE auto lane(const T &x, int k) {
    if constexpr (std::is_arithmetic_v<T>) return x;
    else return x[k];
}
INLINE bool all(bool m) { return m; }
INLINE bool all(const m4 &m) { return (m[0] & m[1] & m[2] & m[3]) != 0; }
template <class T> INLINE Mask<T> splat(bool b) { return Mask<T>{} - b; }  // all bits set where b
template <class V, class E> INLINE V load4(const E *p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T> INLINE T vabs(const T &x) {
    if constexpr (std::is_same_v<T, double>) return std::fabs(x);
    else return reinterpret_cast<T>(reinterpret_cast<Mask<T>>(x) & 0x7fffffffffffffffL);
}
// x negated where m is set (the sign bit flipped: exact).
INLINE double flip(double x, bool m) { return m ? -x : x; }
INLINE v4 flip(const v4 &x, const m4 &m) {
    return reinterpret_cast<v4>(reinterpret_cast<m4>(x) ^ (m & std::numeric_limits<long>::min()));
}

template <class T> struct Cx { T re, im; };
using C = Cx<double>;

template <class T> INLINE Cx<T> mul(const Cx<T> &a, const Cx<T> &b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
template <class T> INLINE Cx<T> scale(const Cx<T> &a, double g) { return {a.re * g, a.im * g}; }
template <class T> INLINE C at(const Cx<T> &v, int k) { return {lane(v.re, k), lane(v.im, k)}; }
template <class T> INLINE void set(Cx<T> &v, int k, C c) {
    if constexpr (std::is_same_v<T, double>) v = c;
    else v.re[k] = c.re, v.im[k] = c.im;
}
template <class T> INLINE T vmax(const T &a, const T &b) { return sel(a < b, b, a); }
// a * b + c rounded once: one instruction in the routes built for FMA, the
// C library's fma (the same bits) in the baseline's.
template <class T> INLINE T fmadd(const T &a, const T &b, const T &c) {
    if constexpr (std::is_same_v<T, double>) {
        return __builtin_fma(a, b, c);
    } else if constexpr (kLanes<T> == 2) {
        return T{__builtin_fma(a[0], b[0], c[0]), __builtin_fma(a[1], b[1], c[1])};
    } else {
        static_assert(kLanes<T> == 4);
        return T{__builtin_fma(a[0], b[0], c[0]), __builtin_fma(a[1], b[1], c[1]), __builtin_fma(a[2], b[2], c[2]),
                 __builtin_fma(a[3], b[3], c[3])};
    }
}
// a * b with each part's multiply-add fused: the kernels' product (the
// products of groups are plain, mul).  Zero signs are those of mul.
template <class T> INLINE Cx<T> mulf(const Cx<T> &a, const Cx<T> &b) {
    return {fmadd(a.re, b.re, -(a.im * b.im)), fmadd(a.re, b.im, a.im * b.re)};
}

std::string num(double v) {
    char buf[32];
    return std::string(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%g", v)));
}
std::string stage(const Response_group &g) { return "stage " + std::to_string(g.sequence); }

// ---------------------------------------------------------------- complex division

// a / b by Smith's method, so |b|^2 is never formed (no overflow for large b).
[[gnu::noinline]] C div_smith(C a, C b) {
    if (b.re == 0 && b.im == 0) {
        // A pole on the evaluation point: infinite wherever a is not zero.
        if (a.re == 0 && a.im == 0) return {kNaN, kNaN};
        return {a.re == 0 ? 0.0 : std::copysign(kInf, a.re), a.im == 0 ? 0.0 : std::copysign(kInf, a.im)};
    }
    if (std::fabs(b.re) >= std::fabs(b.im)) {
        double r = b.im / b.re, d = b.re + b.im * r;
        return {(a.re + a.im * r) / d, (a.im - a.re * r) / d};
    }
    double r = b.re / b.im, d = b.re * r + b.im;
    return {(a.re * r + a.im) / d, (a.im * r - a.re) / d};
}

// a / b.  Where neither |a| nor |b| is extreme, a * conj(b) / |b|^2 cannot
// overflow or underflow and needs a single division; otherwise Smith's.
template <class T> INLINE Cx<T> div(const Cx<T> &a, const Cx<T> &b) {
    const T mb = vmax(vabs(b.re), vabs(b.im)), ma = vmax(vabs(a.re), vabs(a.im));
    const Mask<T> ok = (mb >= 0x1p-500) & (mb <= 0x1p500) & (ma <= 0x1p500);
    const T q = 1.0 / (b.re * b.re + b.im * b.im);
    Cx<T> v{(a.re * b.re + a.im * b.im) * q, (a.im * b.re - a.re * b.im) * q};
    if (!all(ok))
        for (int k = 0; k < kLanes<T>; ++k)
            if (!lane(ok, k)) set(v, k, div_smith(at(a, k), at(b, k)));
    return v;
}

// ---------------------------------------------------------------- poles and zeros

// a0 * gain * prod(x - z_k) / prod(x - p_k) for the partial products that
// leave the range of the plain form: zero k paired with pole k, the product
// kept as v * 2^e so that it neither overflows nor underflows before the end.
[[gnu::noinline, gnu::cold]] C scaled_value(C x, const Complex_t *z, int nz, const Complex_t *p, int np, double a0,
                                            double gain) {
    C v{1.0, 0.0};
    int e = 0;
    bool any = false;  // the first factor is taken as it is (keeps zero signs)
    auto times = [&](C f) {
        v = any ? mul(v, f) : f;
        any = true;
        const double m = std::max(std::fabs(v.re), std::fabs(v.im));
        if ((m > 0x1p300 || m < 0x1p-300) && m != 0 && std::isfinite(m)) {
            int k;
            std::frexp(m, &k);
            v = {std::ldexp(v.re, -k), std::ldexp(v.im, -k)};
            e += k;
        }
    };
    auto minus = [&](const Complex_t &r) { return C{x.re - r.real, x.im - r.imag}; };
    const int paired = std::min(nz, np);
    for (int k = 0; k < paired; ++k) times(div(minus(z[k]), minus(p[k])));
    for (int k = paired; k < nz; ++k) times(minus(z[k]));
    for (int k = paired; k < np; ++k) times(div(C{1.0, 0.0}, minus(p[k])));
    v = scale(scale(v, a0), gain);
    return e ? C{std::ldexp(v.re, e), std::ldexp(v.im, e)} : v;
}

// A running product of factors x - r_k, the first taken as it is, and the
// range of max(|re|, |im|) over its partial products.
template <class T> struct Run {
    Cx<T> v{T{} + 1.0, T{}};
    T lo = T{} + kInf, hi = T{};
    [[gnu::always_inline]] void times(const Cx<T> &f, bool first) {
        v = first ? f : mul(v, f);
        const T m = vmax(vabs(v.re), vabs(v.im));
        lo = sel(m < lo, m, lo);
        hi = sel(m > hi, m, hi);
    }
    // True where every partial product lies in [2^-300, 2^300] (none zero
    // or NaN), as for none: no scaling is needed.
    [[gnu::always_inline]] Mask<T> plain() const {
        return (lo >= 0x1p-300) & (hi <= 0x1p300) & (v.re == v.re) & (v.im == v.im);
    }
};

// a0 * gain * prod(x - z_k) / prod(x - p_k): two plain products and one
// division, the scaled form where a partial product leaves their range.
template <class T>
INLINE Cx<T> pz_value(const Cx<T> &x, const Complex_t *z, int nz, const Complex_t *p, int np, double a0, double gain) {
    Run<T> n, d;
    auto minus = [&](const Complex_t &r) { return Cx<T>{x.re - r.real, x.im - r.imag}; };
    const int m = std::min(nz, np);
    if constexpr (std::is_same_v<T, double>) {
        // Zero k and pole k side by side in the lanes of one register.
        Run<v2> both;
        auto pair = [&](int k) {
            return Cx<v2>{v2{x.re, x.re} - v2{z[k].real, p[k].real}, v2{x.im, x.im} - v2{z[k].imag, p[k].imag}};
        };
        if (m > 0) both.times(pair(0), true);
        for (int k = 1; k < m; ++k) both.times(pair(k), false);
        n = {{both.v.re[0], both.v.im[0]}, both.lo[0], both.hi[0]};
        d = {{both.v.re[1], both.v.im[1]}, both.lo[1], both.hi[1]};
    } else {
        for (int k = 0; k < m; ++k) n.times(minus(z[k]), k == 0), d.times(minus(p[k]), k == 0);
    }
    for (int k = m; k < nz; ++k) n.times(minus(z[k]), k == 0);
    for (int k = m; k < np; ++k) d.times(minus(p[k]), k == 0);
    const Mask<T> n_plain = n.plain(), d_plain = d.plain();
    const Mask<T> ok = n_plain & d_plain;
    Cx<T> v = n.v;
    if (np > 0) {  // n and d in [2^-300, 2^300]: the one-division form of div
        const T q = 1.0 / (d.v.re * d.v.re + d.v.im * d.v.im);
        v = {(v.re * d.v.re + v.im * d.v.im) * q, (v.im * d.v.re - v.re * d.v.im) * q};
    }
    v = scale(scale(v, a0), gain);
    if (!all(ok))
        for (int k = 0; k < kLanes<T>; ++k)
            if (!lane(ok, k)) set(v, k, scaled_value(at(x, k), z, nz, p, np, a0, gain));
    return v;
}

// ---------------------------------------------------------------- cosine and exponential sums

// Coefficient *c in every lane of a T (a double: itself).  The AVX2 route
// loads it with one broadcast, which the compiler makes of none of the
// forms it is given; the baseline's takes c - 0, which is c for every c and
// needs no instruction (0 + c would turn -0 into +0, an add per coefficient).
template <Simd S, class T> INLINE T coef_at(const double *c) {
    if constexpr (std::is_same_v<T, double>) {
        return *c;
    } else if constexpr (S == Simd::Avx2) {
        T v;
        asm("vbroadcastsd %1, %0" : "=x"(v) : "m"(*c));
        return v;
    } else {
        return *c - T{};
    }
}

// Sum a_k e^{i k theta} runs as J interleaved chains of step phi = J theta
// (chain r takes a_r, a_{r+J}, ...): independent dependency chains, enough
// of them to keep the multiply-add units busy, and no sine or cosine per
// tap.  A symmetric FIR's sum may run as four chains (sym_chains).  g[r] =
// g0 q^r for each of the NJ chains; returns q^{NJ/2}.
template <int NJ, class T> INLINE Cx<T> rotations(const Cx<T> &q, const Cx<T> &g0, Cx<T> *g) {
    static_assert(NJ == 4 || NJ == 8);
    const Cx<T> q2 = mulf(q, q);
    g[0] = g0;
    g[1] = mulf(g0, q);
    g[2] = mulf(g0, q2);
    g[3] = mulf(g[1], q2);
    if constexpr (NJ == 4) return q2;
    const Cx<T> q4 = mulf(q2, q2);
#pragma GCC unroll 4
    for (int r = 4; r < NJ; ++r) g[r] = mulf(g[r - 4], q4);
    return q4;
}

// Chains of at most this many steps run Clenshaw's recurrence (one
// multiply-add and one subtraction per value, its rounding error within
// about L^2 ulps of the largest coefficient), longer ones Reinsch's form
// (two additions more per value, within about L ulps near phi = 0 and pi).
// The form follows from the steps a sum is given (a batch's, for its
// members), so every route takes the same one.
constexpr int kClenshawSteps = 16;
INLINE bool short_chains(int L) { return L <= kClenshawSteps; }
// The chains of a symmetric FIR of v folded values: four where Clenshaw's
// form takes them all in four (short FIRs, whose chains' setup and final
// combinations then cost less than the steps they add), else J.
int sym_chains(int v) { return v <= 4 * kClenshawSteps ? 4 : J; }

// How a recurrence's coefficients take the sign of the shifted angle: not
// at all (every lane at phi), on odd steps in every lane (every lane at phi
// - pi: a subtraction in place of the addition, the same bits as adding the
// negated coefficient), or lane by lane (the sign flipped where it applies).
enum Shift { kUnshifted, kShifted, kMixed };

// Both recurrences start from zeros at the top and step alike there: a
// step over a zero value leaves zeros (+0, whatever the angle), so a sum
// run over more steps than its values, zeros past them, gives the bits of
// its own steps.  Both run their chains four at a time, so that no chain's
// values leave the registers.

// Reinsch's steps over NJ vectors of chains (J of them in the lanes of J /
// kLanes<T>, or one in each of J), step i of chain vector r at a(i * NJ + r).
template <int S, int NJ, class T, class A>
INLINE void reinsch_steps(A a, int L, const Mask<T> &neg, const T &lam, T *b, T *d) {
    constexpr int G = NJ < 4 ? NJ : 4;
    static_assert(NJ % G == 0);
#pragma GCC unroll 2
    for (int g0 = 0; g0 < NJ; g0 += G) {
        for (int i = L - 1; i >= 1; --i) {
            if (S == kUnshifted || !(i & 1)) {
#pragma GCC unroll 4
                for (int r = g0; r < g0 + G; ++r) {
                    const T dn = fmadd(lam, b[r], a(i * NJ + r) + d[r]);
                    b[r] = dn + b[r], d[r] = dn;
                }
            } else {
#pragma GCC unroll 4
                for (int r = g0; r < g0 + G; ++r) {
                    const T dn =
                        fmadd(lam, b[r], S == kMixed ? flip(a(i * NJ + r), neg) + d[r] : d[r] - a(i * NJ + r));
                    b[r] = dn + b[r], d[r] = dn;
                }
            }
        }
    }
}

// Clenshaw's b_i = a_i + 2 cos(phi) b_{i+1} - b_{i+2} from i = L - 1 down to
// 1 (two = 2 cos phi), then out(r, b_1, b_2) for each of the NJ chains.  The
// two values of a chain take turns holding the newer, so no step moves one.
template <int NJ, class T, class A, class Out> INLINE void clenshaw_steps(A a, int L, const T &two, Out out) {
    constexpr int G = NJ < 4 ? NJ : 4;
    static_assert(NJ % G == 0);
#pragma GCC unroll 2
    for (int g0 = 0; g0 < NJ; g0 += G) {
        T x[G] = {}, y[G] = {};  // b_{i+1}, b_{i+2} before step i, while i - (L - 1) is even
        int i = L - 1;
        for (; i >= 2; i -= 2) {
#pragma GCC unroll 4
            for (int r = 0; r < G; ++r) y[r] = fmadd(two, x[r], a(i * NJ + g0 + r) - y[r]);
#pragma GCC unroll 4
            for (int r = 0; r < G; ++r) x[r] = fmadd(two, y[r], a((i - 1) * NJ + g0 + r) - x[r]);
        }
        if (i == 1) {
#pragma GCC unroll 4
            for (int r = 0; r < G; ++r) y[r] = fmadd(two, x[r], a(NJ + g0 + r) - y[r]), out(g0 + r, y[r], x[r]);
        } else {
#pragma GCC unroll 4
            for (int r = 0; r < G; ++r) out(g0 + r, x[r], y[r]);
        }
    }
}

// Each of NJ chains' sum_i a(i NJ + r) e^{i i phi} over L steps, from eh = e^{i
// phi/2}: c[r] and s[r] are its cosine and sine sums.  Reinsch's form runs
// at phi - pi on the coefficients times (-1)^i where cos phi < 0, which
// keeps it as accurate near phi = pi as near 0.
template <int NJ, class T, class A>
INLINE void chain_sums(A a, int L, bool short_form, const Cx<T> &eh, T *c, T *s) {
    const T cphi = eh.re * eh.re - eh.im * eh.im, sphi = 2.0 * eh.re * eh.im;
    if (short_form) {
        clenshaw_steps<NJ>(a, L, cphi + cphi, [&](int r, const T &b1, const T &b2) INLINE_LAMBDA {
            c[r] = fmadd(cphi, b1, a(r) - b2);  // a_0 + cos(phi) b_1 - b_2
            s[r] = b1 * sphi;
        });
        return;
    }
    const Mask<T> pos = cphi >= 0, neg = pos == 0;
    const T lam = sel(pos, -4.0 * (eh.im * eh.im), -4.0 * (eh.re * eh.re)), sp = sel(pos, sphi, -sphi);
    T b[NJ] = {}, d[NJ] = {};
    if constexpr (std::is_same_v<T, double>) {
        if (pos) reinsch_steps<kUnshifted, NJ>(a, L, neg, lam, b, d);
        else reinsch_steps<kShifted, NJ>(a, L, neg, lam, b, d);
    } else {
        const bool none = !(neg[0] | neg[1] | neg[2] | neg[3]), every = (neg[0] & neg[1] & neg[2] & neg[3]) != 0;
        if (none) reinsch_steps<kUnshifted, NJ>(a, L, neg, lam, b, d);
        else if (every) reinsch_steps<kShifted, NJ>(a, L, neg, lam, b, d);
        else reinsch_steps<kMixed, NJ>(a, L, neg, lam, b, d);
    }
    const T hl = 0.5 * lam;
#pragma GCC unroll 8
    for (int r = 0; r < NJ; ++r) {
        c[r] = fmadd(hl, b[r], a(r) + d[r]);  // d_0 - (lam / 2) b_1
        s[r] = b[r] * sp;
    }
}

// The NJ chains' sum, pairwise.
template <int NJ, class T> INLINE T tree(const T *o) {
    if constexpr (NJ == 4) return (o[0] + o[1]) + (o[2] + o[3]);
    else return ((o[0] + o[4]) + (o[1] + o[5])) + ((o[2] + o[6]) + (o[3] + o[7]));
}

// sum_j a(j) cos((j + half) theta) over L steps, from w = e^{i theta}, or
// e^{i theta/2} where half is 1/2, in NJ chains.
template <int NJ, class T, class A>
INLINE T cos_sum(A a, int L, bool short_form, const Cx<T> &w, const Mask<T> &half) {
    const Cx<T> w2 = mulf(w, w), q{sel(half, w2.re, w.re), sel(half, w2.im, w.im)};
    Cx<T> g[NJ];
    T c[NJ], s[NJ];
    chain_sums<NJ>(a, L, short_form, rotations<NJ>(q, Cx<T>{sel(half, w.re, T{} + 1.0), sel(half, w.im, T{})}, g), c,
                   s);
#pragma GCC unroll 8
    for (int r = 0; r < NJ; ++r) c[r] = fmadd(g[r].re, c[r], -(g[r].im * s[r]));
    return tree<NJ>(c);
}

// sum_k a(k) e^{-i k theta} over L steps, from g[r] = e^{i r theta} and eh.
template <class T, class A> INLINE Cx<T> exp_sum(A a, int L, const Cx<T> *g, const Cx<T> &eh) {
    T c[J], s[J], re[J], im[J];
    chain_sums<J>(a, L, short_chains(L), eh, c, s);
#pragma GCC unroll 8
    for (int r = 0; r < J; ++r) {
        re[r] = fmadd(g[r].re, c[r], -(g[r].im * s[r]));
        im[r] = fmadd(g[r].re, s[r], g[r].im * c[r]);
    }
    return {tree<J>(re), -tree<J>(im)};
}

// The same for one frequency with its NJ chains in the lanes of NV = NJ / 4
// vectors (chain 4 q + l in lane l of vector q; a4(i * NV + q) holds step i
// of them): each lane does what its chain does in the double form, and the
// chains' sums add in tree's order.
// x in every lane: x - 0 is x, -0 too.
INLINE v4 splat_of(double x) { return x - v4{}; }

template <int NV, class A4> INLINE void chain_sums_lanes(A4 a4, int L, const C &eh, v4 *c, v4 *s) {
    const double cphi = eh.re * eh.re - eh.im * eh.im, sphi = 2.0 * eh.re * eh.im;
    if (short_chains(L)) {
        clenshaw_steps<NV>(a4, L, splat_of(cphi + cphi), [&](int q, const v4 &b1, const v4 &b2) INLINE_LAMBDA {
            c[q] = fmadd(splat_of(cphi), b1, a4(q) - b2);
            s[q] = b1 * sphi;
        });
        return;
    }
    const bool pos = cphi >= 0;
    const v4 lam = splat_of(pos ? -4.0 * (eh.im * eh.im) : -4.0 * (eh.re * eh.re)), sp = splat_of(pos ? sphi : -sphi);
    v4 b[NV] = {}, d[NV] = {};
    if (pos) reinsch_steps<kUnshifted, NV>(a4, L, m4{}, lam, b, d);
    else reinsch_steps<kShifted, NV>(a4, L, m4{}, lam, b, d);
    const v4 hl = 0.5 * lam;
    for (int q = 0; q < NV; ++q) {
        c[q] = fmadd(hl, b[q], a4(q) + d[q]);
        s[q] = b[q] * sp;
    }
}

// Lanes of chain vector q from a chain value of each of its chains.
template <class F> INLINE v4 chain_lanes(int q, F f) { return v4{f(4 * q), f(4 * q + 1), f(4 * q + 2), f(4 * q + 3)}; }
template <int NV> INLINE double tree_lanes(const v4 *o) {
    v4 t = o[0];
    if constexpr (NV == 2) t += o[1];
    return (t[0] + t[1]) + (t[2] + t[3]);
}

// cos_sum and exp_sum of one frequency over the L NJ values at x (read as
// they lie), their chains in lanes.
template <int NJ> INLINE double cos_sum_lanes(const double *x, int L, const C &w, bool half) {
    constexpr int NV = NJ / 4;
    const C w2 = mulf(w, w), q = half ? w2 : w;
    C g[NJ];
    v4 c[NV], s[NV];
    chain_sums_lanes<NV>([&](int k) INLINE_LAMBDA { return load4<v4>(x + 4 * k); }, L,
                         rotations<NJ>(q, half ? w : C{1.0, 0.0}, g), c, s);
    for (int k = 0; k < NV; ++k) {
        const v4 gre = chain_lanes(k, [&](int r) { return g[r].re; }), gim = chain_lanes(k, [&](int r) { return g[r].im; });
        c[k] = fmadd(gre, c[k], -(gim * s[k]));
    }
    return tree_lanes<NV>(c);
}

constexpr int kChainVectors = J / 4;
INLINE C exp_sum_lanes(const double *x, int L, const C *g, const C &eh) {
    v4 c[kChainVectors], s[kChainVectors], re[kChainVectors], im[kChainVectors];
    chain_sums_lanes<kChainVectors>([&](int k) INLINE_LAMBDA { return load4<v4>(x + 4 * k); }, L, eh, c, s);
    for (int k = 0; k < kChainVectors; ++k) {
        const v4 gre = chain_lanes(k, [&](int r) { return g[r].re; }), gim = chain_lanes(k, [&](int r) { return g[r].im; });
        re[k] = fmadd(gre, c[k], -(gim * s[k]));
        im[k] = fmadd(gre, s[k], gim * c[k]);
    }
    return {tree_lanes<kChainVectors>(re), -tree_lanes<kChainVectors>(im)};
}

// An FIR stage's H at omega (finite).  At one frequency, a sum whose
// values lie side by side runs its chains in lanes.
template <Simd S, class T> INLINE Cx<T> fir_value(const EvalPrep &p, const T &omega) {
    if (p.form == kOneTap) return {T{} + p.coef[0], T{}};
    constexpr bool one = std::is_same_v<T, double>;
    if (p.form == kSymmetric) {
        Cx<T> w;
        sin_cos(T(omega * p.ascale), w.re, w.im);
        auto sum = [&]<int NJ>() INLINE_LAMBDA -> T {
            if constexpr (one)
                if (p.stride == 1) return cos_sum_lanes<NJ>(p.coef, p.steps, w, p.half != 0);
            auto a = [&](int k) INLINE_LAMBDA { return coef_at<S, T>(p.coef + k * p.stride); };
            return cos_sum<NJ>(a, p.steps, short_chains(p.steps), w, splat<T>(p.half != 0));
        };
        return {p.chains == 4 ? sum.template operator()<4>() : sum.template operator()<J>(), T{}};
    }
    const T th = omega * p.T;
    Cx<T> w, g[J];
    sin_cos(th, w.re, w.im);
    // The delay's rotation first: its angle's chain overlaps the sum's.
    Cx<T> e{T{} + 1.0, T{}};
    if (p.m != 0) sin_cos(T(p.m * th), e.re, e.im);
    const Cx<T> eh = rotations<J>(w, Cx<T>{T{} + 1.0, T{}}, g);
    auto sum = [&](const double *x, int n) INLINE_LAMBDA {
        if constexpr (one) return exp_sum_lanes(x, (n + J - 1) / J, g, eh);
        else return exp_sum([&](int k) INLINE_LAMBDA { return coef_at<S, T>(x + k); }, (n + J - 1) / J, g, eh);
    };
    Cx<T> n = sum(p.b, p.nb);
    if (p.m != 0) n = mulf(n, e);
    if (p.na <= 0) return n;
    return div(n, sum(p.a, p.na));
}

// A batch's four sums at omega (finite), lane by lane, over the batch's steps.
template <Simd> INLINE void batch_body(const Batch &b, double omega, double *out) {
    Cx<v4> w;
    sin_cos(v4(omega * load4<v4>(b.ascale)), w.re, w.im);
    auto a = [&](int k) INLINE_LAMBDA { return load4<v4>(b.coef + 4 * k); };
    const bool sf = short_chains(b.steps);
    const m4 half = load4<m4>(b.half);
    const v4 s = b.chains == 4 ? cos_sum<4>(a, b.steps, sf, w, half) : cos_sum<J>(a, b.steps, sf, w, half);
    std::memcpy(out, &s, sizeof s);
}

// Each member's own sum at four frequencies (finite), as fir_value gives it
// (the bits of the batch's steps from its own, in the batch's form): their
// angles first, then their sums, so that the members' dependency chains
// overlap.
template <Simd S, int NJ> INLINE void member_sums_of(const Batch &b, const v4 &omega, v4 *out) {
    Cx<v4> w[4];
    for (int j = 0; j < b.members; ++j) sin_cos(v4(omega * b.ascale[j]), w[j].re, w[j].im);
    for (int j = 0; j < b.members; ++j) {
        auto a = [&](int k) INLINE_LAMBDA { return coef_at<S, v4>(b.coef + 4 * k + j); };
        const bool sf = short_chains(b.steps);
        // The member's half the same in every lane: each form with it fixed.
        out[j] = b.half[j] ? cos_sum<NJ>(a, b.own[j], sf, w[j], splat<v4>(true))
                           : cos_sum<NJ>(a, b.own[j], sf, w[j], splat<v4>(false));
    }
}
template <Simd S> INLINE void member_sums(const Batch &b, const v4 &omega, v4 *out) {
    if (b.chains == 4) member_sums_of<S, 4>(b, omega, out);
    else member_sums_of<S, J>(b, omega, out);
}

// Each routine over lanes is built for AVX2 with FMA and for the SSE2 baseline.
#define SIMD_FORMS(name, params, args)                                                                            \
    [[gnu::target("avx2,fma")]] void name##_avx2 params { name##_body<Simd::Avx2> args; }                            \
    void name##_base params { name##_body<Simd::Base> args; }

// ---------------------------------------------------------------- tables

// sin and cos of an angle in degrees, exact at multiples of 90.  A zero
// sine takes the angle's sign (so 180 and -180 stay apart), a zero cosine
// is +0; an angle that is not finite has neither.
void sincosd(double deg, double &s, double &c) {
    if (!std::isfinite(deg)) {
        s = c = kNaN;
        return;
    }
    double r = std::fabs(deg) < 360.0 ? deg : std::fmod(deg, 360.0);  // exact
    const double q = std::nearbyint(r / 90.0);
    r -= 90.0 * q;  // exact, |r| <= 45
    double s0, c0;
    sin_cos(r * (kPi / 180.0), c0, s0);
    const int k = (static_cast<int>(q) % 4 + 4) % 4;  // the quadrant
    s = k == 0 ? s0 : k == 1 ? c0 : k == 2 ? -s0 : -c0;
    c = k == 0 ? c0 : k == 1 ? -s0 : k == 2 ? -c0 : s0;
    if (s == 0) s = std::copysign(0.0, deg);
    if (c == 0) c = 0.0;
}

C polar_deg(double amp, double deg) {
    double s, c;
    sincosd(deg, s, c);
    return {amp * c, amp * s};
}

// A table's arrays from its n rows (f, amp, ph as written): in increasing
// frequency order, the phase unwrapped, the splines' second derivatives.
// Rows already in that order are read where they are.  Returns the EvalError.
template <class Alloc>
int fill_table(EvalPrep &t, int n, const double *f, const double *a, const double *ph, Alloc alloc) {
    if (n <= 0) return kTableEmpty;
    const bool desc = n >= 2 && f[1] < f[0];
    double *w = alloc(n), *amp2 = alloc(n), *uph = alloc(n), *ph2 = alloc(n);
    double *amp = desc ? alloc(n) : nullptr, *raw = desc ? alloc(n) : nullptr;
    t.n = n, t.w = w, t.amp = desc ? amp : a, t.amp2 = amp2, t.phase = uph, t.phase2 = ph2, t.raw = desc ? raw : ph;
    for (int i = 0; i < n; ++i) {
        const int j = desc ? n - 1 - i : i;
        if (!std::isfinite(f[j])) return kTableUnordered;
        w[i] = angular_frequency(f[j]);  // as the callers form omega from f
        if (desc) amp[i] = a[j], raw[i] = ph[j];
        if (i > 0 && !(w[i] > w[i - 1])) return kTableUnordered;
    }
    t.fmin = f[desc ? n - 1 : 0];
    t.fmax = f[desc ? 0 : n - 1];
    // Unwrap: steps larger than 180 degrees are brought back by whole turns.
    const double *rows = t.raw, *amps = t.amp;
    double off = 0;
    uph[0] = rows[0];
    for (int i = 1; i < n; ++i) {
        const double d = rows[i] - rows[i - 1];
        if (std::fabs(d) > 180.0) off -= 360.0 * std::nearbyint(d / 360.0);
        uph[i] = rows[i] + off;
    }
    // Natural spline second derivatives (zero at both ends) by the Thomas
    // algorithm; the system is diagonally dominant.  c holds c'.
    std::vector<double> c(static_cast<std::size_t>(n));
    for (int i = 1; i < n - 1; ++i) {
        const double h0 = w[i] - w[i - 1], h1 = w[i + 1] - w[i], sub = i > 1 ? h0 : 0.0;
        const double ra = 6.0 * ((amps[i + 1] - amps[i]) / h1 - (amps[i] - amps[i - 1]) / h0);
        const double rp = 6.0 * ((uph[i + 1] - uph[i]) / h1 - (uph[i] - uph[i - 1]) / h0);
        const double m = 2.0 * (h0 + h1) - sub * c[i - 1];  // c[0] is 0
        c[i] = h1 / m;
        amp2[i] = (ra - sub * amp2[i - 1]) / m;
        ph2[i] = (rp - sub * ph2[i - 1]) / m;
    }
    for (int i = n - 3; i >= 1; --i) {
        amp2[i] -= c[i] * amp2[i + 1];
        ph2[i] -= c[i] * ph2[i + 1];
    }
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(uph[i]) || !std::isfinite(ph2[i])) return kTablePhases;
    return kEvalOk;
}

C table_value(const Response_group &g, const EvalPrep &t, double omega) {
    const double x = std::fabs(omega);
    const int n = t.n;
    const int i = static_cast<int>(std::upper_bound(t.w, t.w + n, x) - t.w);  // w[i-1] <= x < w[i]
    // A row within a few ulps of x is that row: omega may be formed as 2 pi f
    // in another order than (f * 2) * pi.
    int row = -1;
    for (int j : {i - 1, i})
        if (j >= 0 && j < n && std::fabs(x - t.w[j]) <= 4 * DBL_EPSILON * t.w[j]) row = j;
    C v;
    if (row >= 0) {
        v = polar_deg(t.amp[row], t.raw[row]);
    } else {
        if (i == 0 || i == n)
            fail(Code::Range, stage(g) + ": " + num(x / kTwoPi) + " Hz lies outside the response table (" + num(t.fmin) +
                 " to " + num(t.fmax) + " Hz)");
        const int k = i - 1;
        const double h = t.w[i] - t.w[k];
        const double A = (t.w[i] - x) / h, B = (x - t.w[k]) / h;
        const double ca = (A * A * A - A) * (h * h) / 6.0, cb = (B * B * B - B) * (h * h) / 6.0;
        const double amp = A * t.amp[k] + B * t.amp[i] + (ca * t.amp2[k] + cb * t.amp2[i]);
        const double ph = A * t.phase[k] + B * t.phase[i] + (ca * t.phase2[k] + cb * t.phase2[i]);
        v = polar_deg(amp, ph);
    }
    if (omega < 0) v.im = -v.im;
    return v;
}

// ---------------------------------------------------------------- prepared data

bool usable_rate(double sr) { return std::isfinite(sr) && sr > 0; }
int clamped(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT_MAX)); }

// Where evaluation does not fold an FIR's taps (fir_folds), it reads the
// coefficient arrays in place in whole chains: fir_span of their n values.
std::size_t fir_span(int n) { return static_cast<std::size_t>(std::max(1, (n + J - 1) / J) * J); }

// n values and zeros up to fir_span(n).
template <class Alloc> const double *padded(Alloc alloc, const double *v, int n) {
    double *p = alloc(fir_span(n));
    if (n > 0) std::memcpy(p, v, sizeof(double) * static_cast<std::size_t>(n));
    return p;
}
// The chains and steps of a folded FIR of n taps: its n - n/2 folded values
// in chains of sym_chains of them.
int fold_chains(int n) { return sym_chains(n - n / 2); }
int fold_steps(int n) { return (n - n / 2 + fold_chains(n) - 1) / fold_chains(n); }
// Where an FIR without taps reads its fir_span(0) of them.
constexpr double kNoTaps[J] = {};

// The evaluation data of a group from its records.  alloc(n) gives n zeroed
// doubles that live as long as p; fold_alloc(n) the same for a symmetric
// FIR's folded taps, which need live only until the response's batches are
// made (eval_prepare).  in_place: an FIR's arrays are fir_span long where its
// taps are not folded (the records were built so: fir_capacity), and are
// read there.
template <class Alloc, class Fold>
void prepare(const Response_group &g, const Arr *a, EvalPrep &p, Alloc alloc, Fold fold_alloc, bool in_place) {
    p.kind = g.id;
    if (g.id == RESPONSE_POLYNOMIAL || g.id < RESPONSE_PAZ || g.id > RESPONSE_FAP2)
        return void(p.error = g.id == RESPONSE_POLYNOMIAL ? kPolynomial : kUnknownType);
    if (g.id == RESPONSE_FAP || g.id == RESPONSE_FAP2) {
        const Fap *t = static_cast<const Fap *>(g.pvt);
        const Fap2 *t2 = static_cast<const Fap2 *>(g.pvt);
        const bool one = g.id == RESPONSE_FAP;
        if (!g.pvt) return void(p.error = kNoTable);
        const int n = one ? t->ntriplets : t2->ntriplets;
        const double *f = one ? t->freqs : t2->freqs, *amp = one ? t->amps : t2->amps;
        const double *ph = one ? t->phases : t2->phases;
        return void(p.error = n > 0 && !(f && amp && ph) ? kNoTable : fill_table(p, n, f, amp, ph, alloc));
    }
    if (g.id != RESPONSE_FIR && g.id != RESPONSE_IIR) return;
    const Fir *f = g.id == RESPONSE_FIR ? static_cast<const Fir *>(g.pvt) : nullptr;
    if (g.id == RESPONSE_FIR && (!f || (f->nnum > 0 && !f->num_coefs) || (f->nden > 0 && !f->den_coefs)))
        return void(p.error = kNoCoefficients);
    double sr = a ? a->samplerate : kNaN;
    if (!usable_rate(sr) && f && usable_rate(f->srate)) sr = f->srate;
    p.samplerate = sr;
    // One tap without feedback at midpoint 0 (a gain stage) is its tap at
    // every frequency: it needs no sample rate.
    const bool gain_tap = f && f->nnum == 1 && f->nden <= 0 && f->midpoint == 0;
    if (!usable_rate(sr) && !gain_tap) return void(p.error = a ? kBadRate : kNoRate);
    p.T = usable_rate(sr) ? 1.0 / sr : 0.0;
    if (!f) return;
    // Taps exactly symmetric about the midpoint are folded once (one tap at
    // midpoint 0 is its own value at every frequency).
    const int n = std::max(f->nnum, 0);
    const double *b = f->num_coefs;
    if (!fir_folds(b, n, f->nden, f->midpoint)) {
        p.nb = n, p.m = f->midpoint, p.na = std::max(f->nden, 0);
        if (in_place) {
            p.b = n > 0 ? b : kNoTaps, p.a = p.na > 0 ? f->den_coefs : nullptr;
        } else {
            p.b = padded(alloc, b, n), p.a = p.na > 0 ? padded(alloc, f->den_coefs, p.na) : nullptr;
        }
        return;
    }
    if (n == 1) {  // its tap is its value at every frequency
        p.form = kOneTap, p.coef = b;
    } else {
        const int h = n / 2;  // n - h folded values: b[h], then b[h - j] + b[h + j] (odd n); b[h + j] + b[h - 1 - j]
        double *fold = fold_alloc(static_cast<std::size_t>(fold_steps(n) * fold_chains(n)));
        for (int j = 0; j < n - h; ++j) fold[j] = n % 2 ? (j ? b[h - j] + b[h + j] : b[h]) : b[h + j] + b[h - 1 - j];
        p.form = kSymmetric, p.coef = fold;
    }
    p.stride = 1, p.steps = fold_steps(n), p.chains = fold_chains(n);
    p.half = n % 2 ? 0.0 : 0.5, p.ascale = n % 2 ? p.T : 0.5 * p.T;
}

// ---------------------------------------------------------------- groups

// Prepared data made at a call, for a group the library did not build.
struct Scratch {
    EvalPrep prep{};
    std::vector<std::vector<double>> blocks;
};

[[gnu::noinline, gnu::cold]] const EvalPrep *unprepared(const Response_group &g, std::unique_ptr<Scratch> &s) {
    s = std::make_unique<Scratch>();
    auto alloc = [&](std::size_t n) { return s->blocks.emplace_back(n).data(); };
    prepare(g, g.parameters, s->prep, alloc, alloc, false);
    return &s->prep;
}

[[noreturn, gnu::noinline, gnu::cold]] void fail_prep(const Response_group &g, const EvalPrep &p) {
    static constexpr const char *what[] = {
        "", " is a polynomial stage: it has no frequency response", ": unknown group type ",
        ": the stage has no coefficients record", ": the input sample rate is unknown", ": the input sample rate (",
        ": the stage has no response table record", ": the response table is empty",
        ": the response table frequencies are neither increasing nor decreasing",
        ": the response table phases do not unwrap to finite values"};
    const std::string at = stage(g) + what[p.error];
    if (p.error == kUnknownType) fail(Code::Evaluate, at + std::to_string(g.id));
    if (p.error == kPolynomial) fail(Code::Evaluate, at);
    fail(p.error == kBadRate ? at + num(p.samplerate) + " Hz) is not a positive number" : at);
}

// A group ready for its kernel; the poles and zeros are read live.
struct Group {
    const Response_group &g;
    const EvalPrep *p;
    double gain = 1, a0 = 1;
    bool hz = false;
    const Complex_t *poles = nullptr, *zeros = nullptr;
    int np = 0, nz = 0;
};

template <class P> INLINE void live_roots(Group &c, const Arr *a) {
    const P *z = static_cast<const P *>(c.g.pvt);
    if (!z || (z->npoles > 0 && !z->poles) || (z->nzeros > 0 && !z->zeros))
        fail(stage(c.g) + ": the stage has no poles and zeros record");
    c.poles = z->poles, c.np = std::max(z->npoles, 0);
    c.zeros = z->zeros, c.nz = std::max(z->nzeros, 0);
    c.a0 = a ? a->a0 : z->normalization;
}

// The group's data for a call, or its failure.
INLINE Group context(const Response_group &g, std::unique_ptr<Scratch> &s) {
    const Arr *a = g.parameters;
    Group c{g, a && a->prep && a->prep->kind == g.id ? a->prep : unprepared(g, s), a ? a->scale : 1.0,
            a ? a->a0 : 1.0};
    c.hz = a && a->transfer_hz;
    if (g.id == RESPONSE_PAZ) live_roots<Paz>(c, a);
    if (g.id == RESPONSE_IIR) live_roots<Iir>(c, a);
    if (c.p->error) fail_prep(g, *c.p);
    return c;
}

// A group of kind K at omega (finite in every lane).  The double form is a
// function of its own, built for AVX2 with FMA too (value1); the lanes' forms are
// inlined where they run.
template <int K, Simd S, class T> INLINE Cx<T> kind_value(const Group &c, const T &omega) {
    if constexpr (K == RESPONSE_PAZ) {
        return pz_value(Cx<T>{T{}, c.hz ? omega / kTwoPi : omega}, c.zeros, c.nz, c.poles, c.np, c.a0, c.gain);
    } else if constexpr (K == RESPONSE_IIR) {
        Cx<T> z;
        sin_cos(T(omega * c.p->T), z.re, z.im);
        return pz_value(z, c.zeros, c.nz, c.poles, c.np, c.a0, c.gain);
    } else if constexpr (K == RESPONSE_FIR) {
        return scale(scale(fir_value<S>(*c.p, omega), c.a0), c.gain);
    } else {
        Cx<T> v;
        for (int k = 0; k < kLanes<T>; ++k)
            set(v, k, scale(scale(table_value(c.g, *c.p, lane(omega, k)), c.a0), c.gain));
        return v;
    }
}

template <Simd S, class T> INLINE Cx<T> value(const Group &c, const T &omega) {
    switch (c.g.id) {
    case RESPONSE_PAZ: return kind_value<RESPONSE_PAZ, S>(c, omega);
    case RESPONSE_IIR: return kind_value<RESPONSE_IIR, S>(c, omega);
    case RESPONSE_FIR: return kind_value<RESPONSE_FIR, S>(c, omega);
    default: return kind_value<RESPONSE_FAP, S>(c, omega);
    }
}
[[gnu::noinline]] C value1(const Group &c, double omega) { return value<Simd::Base>(c, omega); }
[[gnu::noinline, gnu::target("avx2,fma")]] C value1_avx2(const Group &c, double omega) {
    return value<Simd::Avx2>(c, omega);
}

// A batch member's data, or null for any other group.
INLINE const EvalPrep *member(const Response_group &g) {
    if (g.id != RESPONSE_FIR || !g.parameters) return nullptr;
    const EvalPrep *p = g.parameters->prep;
    return p && p->batch && p->kind == RESPONSE_FIR ? p : nullptr;
}

// The sums of the batches of one call, each run once (run(batch, sums))
// where its first member is met, or before any group's value (start: one
// call per frequency, whose other kernels then overlap the batches' long
// dependency chains).
template <class T> struct BatchSums {
    bool done[kKeptBatches] = {};
    T v[kKeptBatches][4];
    template <class Run> INLINE void start(const Response *r, Run run) {
        const EvalPrep *p = nullptr;
        for (int i = 0; i < r->ngroups && !p; ++i) p = r->groups[i].apply ? member(r->groups[i]) : nullptr;
        for (const Batch *b = p ? p->batch : nullptr; b && b->slot < kKeptBatches; b = b->next)
            run(*b, v[b->slot]), done[b->slot] = true;
    }
    // Member p's value: its lane, times its A0 and gain.
    template <class Run> INLINE Cx<T> value(const Response_group &g, const EvalPrep &p, Run run) {
        const Batch &b = *p.batch;
        T own[4], *sums = own;
        if (b.slot < kKeptBatches) {
            sums = v[b.slot];
            if (!done[b.slot]) run(b, sums), done[b.slot] = true;
        } else {
            run(b, own);
        }
        return scale(scale(Cx<T>{sums[p.lane], T{}}, g.parameters->a0), g.parameters->scale);
    }
};

// The product of value_of(group) over the applied groups, in group order.
template <class F> INLINE C product(const Response *r, F value_of) {
    C v{1.0, 0.0};
    bool any = false;
    for (int i = 0; i < r->ngroups; ++i) {
        const Response_group &gi = r->groups[i];
        if (!gi.apply) continue;
        const C gv = value_of(gi);
        v = any ? mul(v, gv) : gv, any = true;
    }
    return v;
}

// The whole response at omega (finite), in one routine: each group's
// kernel inlined, a batch's sums run once, at its first member.  Throws
// where a group cannot be evaluated.
template <Simd S> INLINE void whole_body(double omega, const Response *r, C *out) {
    BatchSums<double> sums;
    auto run = [&](const Batch &b, double *v) INLINE_LAMBDA { batch_body<S>(b, omega, v); };
    sums.start(r, run);
    std::unique_ptr<Scratch> s;  // for groups the library did not build
    *out = product(r, [&](const Response_group &gi) INLINE_LAMBDA {
        const EvalPrep *p = member(gi);
        return p ? sums.value(gi, *p, run) : value<S>(context(gi, s), omega);
    });
}
SIMD_FORMS(whole, (double omega, const Response *r, C *out), (omega, r, out))

C group_value(double omega, const Response_group &g, Simd simd) {
    std::unique_ptr<Scratch> s;
    const Group c = context(g, s);
    if (!std::isfinite(omega)) return {kNaN, kNaN};
    return (simd == Simd::Avx2 ? value1_avx2 : value1)(c, omega);
}

// K times four frequencies (finite) of the whole response, or of group g:
// each group's data made once and its kernel run on each four in turn, so
// that their dependency chains overlap.  The members of a batch take their
// sums from one member_sums of the batch.
template <Simd S, int K>
INLINE void lanes_body(const Response *r, const Response_group *g, const double *omega, double *re, double *im) {
    v4 w[K];
    Cx<v4> v[K];
    for (int k = 0; k < K; ++k) w[k] = load4<v4>(omega + 4 * k), v[k] = {v4{} + 1.0, v4{}};
    bool any = false;
    std::unique_ptr<Scratch> s;  // for groups the library did not build
    BatchSums<v4> sums[K];
    for (int i = 0; i < (g ? 1 : r->ngroups); ++i) {
        const Response_group &gi = g ? *g : r->groups[i];
        if (!g && !gi.apply) continue;
        const EvalPrep *p = g ? nullptr : member(gi);
        Cx<v4> gv[K];
        if (p) {
            for (int k = 0; k < K; ++k)
                gv[k] = sums[k].value(gi, *p, [&](const Batch &b, v4 *out) INLINE_LAMBDA { member_sums<S>(b, w[k], out); });
        } else {
            const Group c = context(gi, s);
            for (int k = 0; k < K; ++k) gv[k] = value<S>(c, w[k]);
        }
        for (int k = 0; k < K; ++k) v[k] = any ? mul(v[k], gv[k]) : gv[k];
        any = true;
    }
    for (int k = 0; k < K; ++k)
        std::memcpy(re + 4 * k, &v[k].re, sizeof v[k].re), std::memcpy(im + 4 * k, &v[k].im, sizeof v[k].im);
}
template <Simd S> INLINE void lanes1_body(const Response *r, const Response_group *g, const double *w, double *re,
                                          double *im) {
    lanes_body<S, 1>(r, g, w, re, im);
}
template <Simd S> INLINE void lanes2_body(const Response *r, const Response_group *g, const double *w, double *re,
                                          double *im) {
    lanes_body<S, 2>(r, g, w, re, im);
}
SIMD_FORMS(lanes1, (const Response *r, const Response_group *g, const double *w, double *re, double *im),
           (r, g, w, re, im))
SIMD_FORMS(lanes2, (const Response *r, const Response_group *g, const double *w, double *re, double *im),
           (r, g, w, re, im))
template <Simd S> INLINE void lanes4_body(const Response *r, const Response_group *g, const double *w, double *re,
                                          double *im) {
    lanes_body<S, 4>(r, g, w, re, im);
}
SIMD_FORMS(lanes4, (const Response *r, const Response_group *g, const double *w, double *re, double *im),
           (r, g, w, re, im))

// Prepared data that depends on nothing: a PAZ reads its records live, a
// polynomial stage has no frequency response.
constexpr EvalPrep constant_prep(int kind, int error) {
    EvalPrep p{};
    p.kind = kind, p.error = error;
    return p;
}
constexpr EvalPrep kPazPrep = constant_prep(RESPONSE_PAZ, kEvalOk);
constexpr EvalPrep kPolynomialPrep = constant_prep(RESPONSE_POLYNOMIAL, kPolynomial);

} // namespace

// Every group's data, then the symmetric FIRs, longest first, in batches
// of up to four of as many chains: each member's own sum reads its lane of the batch, so its folded
// taps are kept only until the batch holds them; a last one alone keeps
// its own.  The gain rules run on the folded taps as prepared, before
// batching (not in a measuring arena: they only compute).
void eval_prepare(Response &r, Arena &arena, const Channel &c) {
    std::vector<std::vector<double>> folds;
    auto fold_alloc = [&](std::size_t n) { return folds.emplace_back(n).data(); };
    auto alloc = [&](std::size_t n) { return arena.alloc<double>(n); };
    std::vector<EvalPrep *> sym;
    for (int i = 0; i < r.ngroups; ++i) {
        Response_group &g = r.groups[i];
        Arr &a = *g.parameters;
        if (g.id == RESPONSE_PAZ || g.id == RESPONSE_POLYNOMIAL) {
            a.prep = g.id == RESPONSE_PAZ ? &kPazPrep : &kPolynomialPrep;
        } else {
            auto *p = arena.alloc<EvalPrep>(1);
            prepare(g, &a, *p, alloc, fold_alloc, true);
            a.prep = p;
            if (p->kind == RESPONSE_FIR && p->form == kSymmetric && !p->error) sym.push_back(p);
        }
    }
    if (!arena.measures()) prepare_gains(c, r);
    // Longest first among those of as many chains: a batch's members share theirs.
    std::stable_sort(sym.begin(), sym.end(), [](const EvalPrep *x, const EvalPrep *y) {
        return x->chains != y->chains ? x->chains > y->chains : x->steps > y->steps;
    });
    Batch *last = nullptr;
    for (std::size_t k = 0, m; k < sym.size(); k += m) {
        const int nj = sym[k]->chains;
        for (m = 1; m < 4 && k + m < sym.size() && sym[k + m]->chains == nj; ++m) {
        }
        if (m == 1) {  // alone: its own copy
            EvalPrep *p = sym[k];
            const std::size_t n = static_cast<std::size_t>(p->steps * nj);
            double *own = arena.alloc<double>(n);
            std::memcpy(own, p->coef, n * sizeof(double));
            p->coef = own;
            continue;
        }
        auto *b = arena.alloc<Batch>(1);
        b->steps = sym[k]->steps, b->chains = nj;
        b->slot = last ? last->slot + 1 : 0;
        if (last) last->next = b;
        last = b;
        double *coef = arena.alloc<double>(static_cast<std::size_t>(b->steps * nj * 4));
        for (int j = 0; j < static_cast<int>(m); ++j) {
            EvalPrep *p = sym[k + j];
            for (int i = 0; i < p->steps * nj; ++i) coef[i * 4 + j] = p->coef[i];
            b->ascale[j] = p->ascale;
            b->half[j] = p->half != 0 ? -1 : 0;
            b->own[j] = p->steps;
            // The member's own sum runs the batch's steps too, the top ones
            // on zeros, so that both start alike.
            p->coef = coef + j, p->stride = 4, p->steps = b->steps, p->batch = b, p->lane = j;
            b->members = j + 1;
        }
        b->coef = coef;
    }
}

bool fir_folds(const double *b, int n, int nden, double midpoint) {
    bool sym = n > 0 && nden <= 0 && midpoint == (static_cast<double>(n) - 1.0) * 0.5;
    for (int k = 0; sym && k < n / 2; ++k) sym = b[k] == b[n - 1 - k];
    return sym;
}

FirCapacity fir_capacity(const Stage &s) {
    const int n = clamped(s.num.size()), nden = clamped(s.den.size());
    if (fir_folds(s.num.data(), n, nden, s.midpoint)) return {s.num.size(), s.den.size()};
    return {std::max(s.num.size(), fir_span(n)), s.den.empty() ? 0 : std::max(s.den.size(), fir_span(nden))};
}

double stage_magnitude(const Response_group &g, double f) {
    try {
        std::unique_ptr<Scratch> s;
        Group c = context(g, s);
        c.a0 = 1.0, c.gain = 1.0;
        const double omega = angular_frequency(f);
        if (!std::isfinite(omega)) return kNaN;
        const C v = value1(c, omega);
        return std::hypot(v.re, v.im);
    } catch (const Error &) {  // the stage cannot be evaluated there
        return kNaN;
    }
}

Simd best_simd() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? Simd::Avx2 : Simd::Base;
}

int eval_one(Simd simd, double omega, Response *r, Response_group *g, double *re, double *im) {
    try {
        if (g) {
            const C v = group_value(omega, *g, simd);
            *re = v.re, *im = v.im;
            return RESPONSE_OK;
        }
        if (r->ngroups > 0 && !r->groups) {
            log_failure(Code::Argument, "eval_response: the response has no group array");
            return RESPONSE_ERR;
        }
        if (std::isfinite(omega)) {
            // Where a group fails, the loop below says which, and where.
            C v;
            try {
                (simd == Simd::Avx2 ? whole_avx2 : whole_base)(omega, r, &v);
                *re = v.re, *im = v.im;
                return RESPONSE_OK;
            } catch (...) {  // nothing is logged when a kernel throws
            }
        }
        // Group by group, each on its own (a batch member's own sum has the
        // bits of its lane of the batch's): a group that cannot be
        // evaluated is named, and a frequency that is not finite gives NaN
        // once every group is known to be evaluable.
        bool logged = false;
        try {
            const C v = product(r, [&](const Response_group &gi) {
                try {
                    return group_value(omega, gi, simd);
                } catch (...) {
                    log_exception();
                    log_line("eval_response: cannot evaluate '" + std::string(r->filename ? r->filename : "") +
                             "' at " + num(omega / kTwoPi) + " Hz");
                    logged = true;
                    throw;
                }
            });
            *re = v.re, *im = v.im;
            return RESPONSE_OK;
        } catch (...) {
            if (!logged) throw;
        }
        return RESPONSE_ERR;
    } catch (...) {
        log_exception();
    }
    return RESPONSE_ERR;
}

// Sixteen frequencies at a time in the lanes while sixteen remain, then
// eight (four for the last four or fewer); a chunk that fails, and a
// frequency that is not finite, go through eval_one (eight at a time),
// which gives the value or logs the failure.
int eval_many(Simd simd, const double *omega, int n, Response *r, Response_group *g, double *re, double *im) {
    if (!g && n > 0 && r->ngroups > 0 && !r->groups) return eval_one(simd, omega[0], r, g, re, im);
    auto lanes2 = simd == Simd::Avx2 ? lanes2_avx2 : lanes2_base, lanes4 = simd == Simd::Avx2 ? lanes4_avx2 : lanes4_base;
    for (int k = 0, m; k < n; k += m) {
        const bool two = n - k > 4;
        m = std::min(two ? 8 : 4, n - k);
        if (m == 8) {
            // Eight or sixteen finite frequencies straight from and to the
            // caller's arrays (a chunk's results are stored once all are made).
            if (n - k >= 16) m = 16;
            bool finite = true;
            for (int j = 0; j < m; ++j) finite &= omega[k + j] - omega[k + j] == 0;
            if (finite) {
                try {
                    (m == 16 ? lanes4 : lanes2)(r, g, omega + k, re + k, im + k);
                    continue;
                } catch (...) {  // each frequency alone below
                }
            }
            m = 8;
        }
        double w[8], vr[8], vi[8];
        for (int j = 0; j < 8; ++j) w[j] = j < m && std::isfinite(omega[k + j]) ? omega[k + j] : 0.0;
        bool ok = true;
        try {
            if (two) lanes2(r, g, w, vr, vi);
            else (simd == Simd::Avx2 ? lanes1_avx2 : lanes1_base)(r, g, w, vr, vi);
        } catch (...) {
            ok = false;
        }
        for (int j = 0; j < m; ++j) {
            if (ok && std::isfinite(omega[k + j])) {
                re[k + j] = vr[j], im[k + j] = vi[j];
            } else if (eval_one(simd, omega[k + j], r, g, re + k + j, im + k + j) != RESPONSE_OK) {
                return RESPONSE_ERR;
            }
        }
    }
    return RESPONSE_OK;
}

} // namespace resp

namespace {

[[gnu::noinline, gnu::cold]] bool log_args(const char *who, const char *why) {
    try {
        resp::log_failure(resp::Code::Argument, std::string(who) + ": " + why);
    } catch (...) {  // out of memory: nothing logged
    }
    return true;
}

// The failure of a call's arguments, logged; false when there is none.
inline bool bad_args(const char *who, const void *target, const char *none, const double *re, const double *im,
                     int n = 0, const double *omega = nullptr) {
    const char *why = !target ? none : !re || !im ? "no place for the result" : n < 0 ? "the count is negative"
                                      : n > 0 && !omega ? "no frequencies" : nullptr;
    return why && log_args(who, why);
}

} // namespace

extern "C" int eval_response_group(double omega, Response_group *group, double *real, double *imag) {
    resp::PublicCall::leaf();
    if (bad_args("eval_response_group", group, "no group", real, imag)) return RESPONSE_ERR;
    return resp::eval_one(resp::best_simd(), omega, nullptr, group, real, imag);
}

extern "C" int eval_response(double omega, Response *response, double *real, double *imag) {
    resp::PublicCall::leaf();
    if (bad_args("eval_response", response, "no response", real, imag)) return RESPONSE_ERR;
    return resp::eval_one(resp::best_simd(), omega, response, nullptr, real, imag);
}

extern "C" int response_eval_n(const double *omega, int n, Response *response, double *real, double *imag) {
    resp::PublicCall::leaf();
    if (bad_args("response_eval_n", response, "no response", real, imag, n, omega)) return RESPONSE_ERR;
    return resp::eval_many(resp::best_simd(), omega, n, response, nullptr, real, imag);
}

extern "C" int response_eval_group_n(const double *omega, int n, Response_group *group, double *real,
                                     double *imag) {
    resp::PublicCall::leaf();
    if (bad_args("response_eval_group_n", group, "no group", real, imag, n, omega)) return RESPONSE_ERR;
    return resp::eval_many(resp::best_simd(), omega, n, nullptr, group, real, imag);
}

// The names of 1.0, kept for the callers linked against it.
extern "C" int eval_response_n(const double *omega, int n, Response *response, double *real, double *imag) {
    return response_eval_n(omega, n, response, real, imag);
}

extern "C" int eval_response_group_n(const double *omega, int n, Response_group *group, double *real, double *imag) {
    return response_eval_group_n(omega, n, group, real, imag);
}
