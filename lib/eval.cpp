// eval.cpp - complex response of a group, and of a whole response.
//
// omega is in rad/s throughout.  A group's value is its gain times the
// response H of its parameter record, where the gain and A0 are those the
// channel's gain rules give (Arr.scale, Arr.a0; prepare_gain):
//   PAZ   H = A0 * prod(s - z_k) / prod(s - p_k), s = i omega (or i f for Hz)
//   IIR   H = A0 * prod(z - z_k) / prod(z - p_k), z = e^{i omega T}
//   FIR   H = sum b_k e^{-i omega (k - m) T} / sum a_k e^{-i omega k T}
//   FAP   natural cubic splines through the table's amplitude and unwrapped
//         phase, exact at its rows.
// Real factors (gain, A0) scale both parts, so zero signs stay as a real
// product gives them.  A non-finite omega gives NaN parts (not a failure);
// a negative omega gives the conjugate of the positive one (tables are read
// at |f| and the value conjugated).
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <emmintrin.h>

#include "elog.h"
#include "eval.hpp"
#include "model.hpp"
#include "sincos.hpp"

namespace resp {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct C {
    double re, im;
};

inline C mul(C a, C b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline C scale(C a, double g) { return {a.re * g, a.im * g}; }
inline C minus(C a, const Complex_t &b) { return {a.re - b.real, a.im - b.imag}; }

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

// a / b.  When neither |a| nor |b| is extreme, a * conj(b) / |b|^2 cannot
// overflow or underflow and needs a single division; otherwise Smith's.
inline C div(C a, C b) {
    const double mb = std::max(std::fabs(b.re), std::fabs(b.im));
    const double ma = std::max(std::fabs(a.re), std::fabs(a.im));
    if (mb >= 0x1p-500 && mb <= 0x1p500 && ma <= 0x1p500) {
        const double q = 1.0 / (b.re * b.re + b.im * b.im);
        return {(a.re * b.re + a.im * b.im) * q, (a.im * b.re - a.re * b.im) * q};
    }
    return div_smith(a, b);
}

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string stage(const Response_group &g) { return "stage " + std::to_string(g.sequence); }

// Two chains side by side in one SSE2 register (element-wise arithmetic,
// so the values are those of scalar code).
using v2 = double __attribute__((vector_size(16)));
using m2 = long __attribute__((vector_size(16)));

// ---------------------------------------------------------------- poles and zeros

// A running product kept as v * 2^e, so that long products of large or small
// factors neither overflow nor underflow before the end.
struct Product {
    C v{1.0, 0.0};
    int e = 0;
    bool any = false;  // the first factor is taken as it is (keeps zero signs)

    void renorm() {
        double m = std::max(std::fabs(v.re), std::fabs(v.im));
        if ((m > 0x1p300 || m < 0x1p-300) && m != 0 && std::isfinite(m)) {
            int k;
            std::frexp(m, &k);
            v.re = std::ldexp(v.re, -k);
            v.im = std::ldexp(v.im, -k);
            e += k;
        }
    }
    void times(C f) {
        v = any ? mul(v, f) : f;
        any = true;
        renorm();
    }
    void over(C f) { times(div(C{1.0, 0.0}, f)); }  // the reciprocal does not wait for v
};

// prod(x - z_k) / prod(x - p_k), pairing zero k with pole k.
Product rational(C x, const Complex_t *z, int nz, const Complex_t *p, int np) {
    Product r;
    const int paired = std::min(nz, np);
    for (int k = 0; k < paired; ++k) r.times(div(minus(x, z[k]), minus(x, p[k])));
    for (int k = paired; k < nz; ++k) r.times(minus(x, z[k]));
    for (int k = paired; k < np; ++k) r.over(minus(x, p[k]));
    return r;
}

C finish(const Product &p, double a0, double gain) {
    C v = scale(scale(p.v, a0), gain);
    if (p.e) v = {std::ldexp(v.re, p.e), std::ldexp(v.im, p.e)};
    return v;
}

// The range of the partial products of a plain product: the smallest and
// largest max(|re|, |im|) met.  A NaN partial leaves a NaN in the last one,
// which the final test sees.
template <class T> struct Range {
    T lo, hi;
    void see(T re, T im) {
        const T a = abs(re), b = abs(im), m = a < b ? b : a;
        lo = m < lo ? m : lo;
        hi = m > hi ? m : hi;
    }
    static T abs(T v) {
        if constexpr (sizeof(T) == sizeof(double)) return std::fabs(v);
        else return __builtin_bit_cast(T, __builtin_bit_cast(m2, v) & ~__builtin_bit_cast(m2, T{-0.0, -0.0}));
    }
};

[[gnu::always_inline]] inline bool range_ok(double lo, double hi, C last) {
    return lo >= 0x1p-300 && hi <= 0x1p300 && last.re == last.re && last.im == last.im;
}

// Running product of (x - r_k) times v (v taken as it is when n > 0 and k
// starts at 0); r.see for each partial.
[[gnu::always_inline]] inline void plain_product(C x, const Complex_t *r, int from, int n, C &v, Range<double> &rg) {
    for (int k = from; k < n; ++k) {
        const C f = minus(x, r[k]);
        v = k ? mul(v, f) : f;
        rg.see(v.re, v.im);
    }
}

// prod(x - z_k) and prod(x - p_k): the first min(nz, np) factors of both
// products side by side in one register (lane 0 the zeros, lane 1 the
// poles), the rest as plain_product continues them.  False when a partial
// product leaves [2^-300, 2^300] (or is zero or not finite), where scaling
// would be needed.
[[gnu::always_inline]] inline bool plain_products(C x, const Complex_t *z, int nz, const Complex_t *p, int np, C &n, C &d) {
    const int m = std::min(nz, np);
    Range<double> rn{kInf, 0.0}, rd{kInf, 0.0};
    if (m > 0) {
        const v2 xr = {x.re, x.re}, xi = {x.im, x.im};
        v2 re = xr - v2{z[0].real, p[0].real}, im = xi - v2{z[0].imag, p[0].imag};
        Range<v2> rg{v2{kInf, kInf}, v2{0.0, 0.0}};
        rg.see(re, im);
        for (int k = 1; k < m; ++k) {
            const v2 fr = xr - v2{z[k].real, p[k].real}, fi = xi - v2{z[k].imag, p[k].imag};
            const v2 nr = re * fr - im * fi, ni = re * fi + im * fr;
            re = nr, im = ni;
            rg.see(re, im);
        }
        n = {re[0], im[0]};
        d = {re[1], im[1]};
        rn = {rg.lo[0], rg.hi[0]};
        rd = {rg.lo[1], rg.hi[1]};
    }
    plain_product(x, z, m, nz, n, rn);
    plain_product(x, p, m, np, d, rd);
    return (nz <= 0 || range_ok(rn.lo, rn.hi, n)) && (np <= 0 || range_ok(rd.lo, rd.hi, d));
}

// a0 * gain * prod(x - z_k) / prod(x - p_k).  Two plain products and one
// division while no partial product needs scaling; the scaled, paired
// product otherwise.
[[gnu::noinline, gnu::cold]] C scaled_value(C x, const Complex_t *z, int nz, const Complex_t *p, int np, double a0,
                                            double gain) {
    return finish(rational(x, z, nz, p, np), a0, gain);
}

[[gnu::always_inline]] inline C rational_body(C x, const Complex_t *z, int nz, const Complex_t *p, int np, double a0,
                                              double gain) {
    C n{1.0, 0.0}, d{1.0, 0.0};
    if (!plain_products(x, z, nz, p, np, n, d)) [[unlikely]]
        return scaled_value(x, z, nz, p, np, a0, gain);
    if (np > 0) {
        // n and d lie in [2^-300, 2^300] (max norm): the one-division form
        // of div applies.
        const double q = 1.0 / (d.re * d.re + d.im * d.im);
        n = {(n.re * d.re + n.im * d.im) * q, (n.im * d.re - n.re * d.im) * q};
    }
    return scale(scale(n, a0), gain);
}

// rational_body built for AVX2 (VEX encoding: the same operations, fewer
// register copies) and for the SSE2 baseline.
[[gnu::target("avx2")]] C rational_avx2(C x, const Complex_t *z, int nz, const Complex_t *p, int np, double a0,
                                        double gain) {
    return rational_body(x, z, nz, p, np, a0, gain);
}
C rational_sse2(C x, const Complex_t *z, int nz, const Complex_t *p, int np, double a0, double gain) {
    return rational_body(x, z, nz, p, np, a0, gain);
}
C rational_value(C x, const Complex_t *z, int nz, const Complex_t *p, int np, double a0, double gain) {
    return __builtin_cpu_supports("avx2") ? rational_avx2(x, z, nz, p, np, a0, gain)
                                          : rational_sse2(x, z, nz, p, np, a0, gain);
}

// A record whose counts promise arrays it does not have.
template <class P> bool pz_record_broken(const P *r) {
    return (r->npoles > 0 && !r->poles) || (r->nzeros > 0 && !r->zeros);
}
inline bool fir_record_broken(const Fir *f) {
    return (f->nnum > 0 && !f->num_coefs) || (f->nden > 0 && !f->den_coefs);
}

template <class P> void check_pz(const Response_group &g, const P *r) {
    if (!r || pz_record_broken(r)) fail(stage(g) + ": the stage has no poles and zeros record");
}

// ---------------------------------------------------------------- cosine and sine sums

// Sum a_k e^{i k theta} is computed by kChains interleaved Clenshaw
// recurrences of step phi = kChains * theta (chain r takes a_r, a_{r+J}, ...),
// which gives independent dependency chains and needs no sin/cos per tap.
// Each chain uses Reinsch's form of the recurrence, which stays accurate
// when phi is near 0 (cos phi >= 0) or near pi (cos phi < 0).
constexpr int kChains = 8;  // even: pairs share a register

struct Rot {
    C e[kChains];  // e^{i r theta}, r = 0 .. kChains - 1
    double lam;    // -4 sin^2(phi/2) when cos phi >= 0, else 4 cos^2(phi/2)
    double sinphi;
    bool pos;      // cos phi >= 0
};

// Out of line, and fir_value inlined into group_value: the other way round
// the asymmetric 64-tap sum measured about 25% slower.
[[gnu::noinline]] Rot make_rot(C e1) {
    Rot r;
    r.e[0] = {1.0, 0.0};
    r.e[1] = e1;
    for (int k = 2; k < kChains; ++k) r.e[k] = (k % 2 == 0) ? mul(r.e[k / 2], r.e[k / 2]) : mul(r.e[k - 1], e1);
    const C eh = r.e[kChains / 2];  // e^{i phi/2}
    const C ephi = mul(eh, eh);
    r.sinphi = ephi.im;
    r.pos = ephi.re >= 0;
    r.lam = r.pos ? -4.0 * (eh.im * eh.im) : 4.0 * (eh.re * eh.re);
    return r;
}


inline v2 load2(const double *p) {
    v2 x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

template <bool Pos> C trig_sum_t(const double *a, int n, const Rot &r) {
    constexpr int J = kChains, V = J / 2;
    const int L = (n + J - 1) / J;  // steps of the longest chain
    if (L <= 0) return {0.0, 0.0};
    const v2 lam = {r.lam, r.lam};
    v2 b[V] = {}, d[V] = {};
    // Reinsch: d_i = a_i + lam b_{i+1} +- d_{i+1}, b_i = d_i +- b_{i+1}.
    auto step = [&](int k, v2 ak) {
        const v2 dn = (Pos ? ak + d[k] : ak - d[k]) + lam * b[k];
        b[k] = Pos ? dn + b[k] : dn - b[k];
        d[k] = dn;
    };
    // The last block may be partial: pad it with zeros (a zero leading
    // coefficient leaves a recurrence unchanged).
    double pad[J] = {};
    const int top = (L - 1) * J;
    for (int k = 0; top + k < n && k < J; ++k) pad[k] = a[top + k];
    if (L > 1) {
#pragma GCC unroll 4
        for (int k = 0; k < V; ++k) step(k, load2(pad + 2 * k));
        for (int i = L - 2; i >= 1; --i) {
            const double *ai = a + i * J;
#pragma GCC unroll 4
            for (int k = 0; k < V; ++k) step(k, load2(ai + 2 * k));
        }
    }
    // Last step: sum a_i cos(i phi) = d_0 - (lam/2) b_1, sum a_i sin(i phi) = b_1 sin phi;
    // then rotate chain r by e^{i r theta}.
    const double *a0 = L > 1 ? a : pad;
    const v2 half_lam = {0.5 * r.lam, 0.5 * r.lam}, sinphi = {r.sinphi, r.sinphi};
    C s{0.0, 0.0};
#pragma GCC unroll 4
    for (int k = 0; k < V; ++k) {
        const v2 ak = load2(a0 + 2 * k);
        const v2 d0 = (Pos ? ak + d[k] : ak - d[k]) + lam * b[k];
        const v2 c = d0 - half_lam * b[k], sn = b[k] * sinphi;
        const C &e0 = r.e[2 * k], &e1 = r.e[2 * k + 1];
        s.re += e0.re * c[0] - e0.im * sn[0];
        s.im += e0.re * sn[0] + e0.im * c[0];
        s.re += e1.re * c[1] - e1.im * sn[1];
        s.im += e1.re * sn[1] + e1.im * c[1];
    }
    return s;
}

inline C trig_sum(const double *a, int n, const Rot &r) {
    return r.pos ? trig_sum_t<true>(a, n, r) : trig_sum_t<false>(a, n, r);
}

// sum_j a_j cos((j + half) theta) for a padded with zeros to npad (a
// multiple of J = kSymChains), given q = e^{i theta} and g0 = e^{i half
// theta}: J interleaved Reinsch chains of step phi = J theta, chain r
// rotated by g_r = g0 q^r, of which only the real part is formed.
template <int J, bool Pos> double cos_sum_t(const double *a, int npad, const v2 *gre, const v2 *gim, double lam,
                                            double sinphi) {
    constexpr int V = J / 2;
    const int L = npad / J;
    const v2 vlam = {lam, lam};
    v2 b[V] = {}, d[V] = {};
    for (int i = L - 1; i >= 1; --i) {
        const double *ai = a + i * J;
#pragma GCC unroll 4
        for (int k = 0; k < V; ++k) {
            const v2 ak = load2(ai + 2 * k);
            const v2 dn = (Pos ? ak + d[k] : ak - d[k]) + vlam * b[k];
            b[k] = Pos ? dn + b[k] : dn - b[k];
            d[k] = dn;
        }
    }
    const v2 half_lam = {0.5 * lam, 0.5 * lam}, vs = {sinphi, sinphi};
    v2 t = {0.0, 0.0};
#pragma GCC unroll 4
    for (int k = 0; k < V; ++k) {
        const v2 ak = load2(a + 2 * k);
        const v2 d0 = (Pos ? ak + d[k] : ak - d[k]) + vlam * b[k];
        const v2 c = d0 - half_lam * b[k], sn = b[k] * vs;
        t += gre[k] * c - gim[k] * sn;
    }
    return t[0] + t[1];
}

// Complex products of two pairs held as (re, re) and (im, im) registers.
inline void mul2(v2 are, v2 aim, v2 bre, v2 bim, v2 &re, v2 &im) {
    re = are * bre - aim * bim;
    im = are * bim + aim * bre;
}

constexpr int kSymChains = 8;  // 4 and 16 measured slower

double cos_sum(const double *a, int npad, C q, C g0) {
    static_assert(kSymChains >= 4 && (kSymChains & (kSymChains - 1)) == 0);
    constexpr int V = kSymChains / 2;
    if (npad <= 0) return 0.0;
    // Pairs of rotations (g_{2k}, g_{2k+1}), doubling: pairs p .. 2p-1 are
    // pairs 0 .. p-1 times q^{2p}; the last power is e^{i phi/2}.
    const C g1 = mul(g0, q);
    v2 gre[V], gim[V];
    gre[0] = v2{g0.re, g1.re};
    gim[0] = v2{g0.im, g1.im};
    C qp = mul(q, q), eh = qp;  // q^{2p}; ends as q^{J/2} = e^{i phi/2}
    for (int p = 1; p < V; p *= 2) {
        const v2 r = {qp.re, qp.re}, m = {qp.im, qp.im};
        for (int k = 0; k < p; ++k) mul2(gre[k], gim[k], r, m, gre[p + k], gim[p + k]);
        eh = qp;
        if (2 * p < V) qp = mul(qp, qp);
    }
    const double cphi = eh.re * eh.re - eh.im * eh.im, sphi = 2.0 * eh.re * eh.im;
    if (cphi >= 0) return cos_sum_t<kSymChains, true>(a, npad, gre, gim, -4.0 * (eh.im * eh.im), sphi);
    return cos_sum_t<kSymChains, false>(a, npad, gre, gim, 4.0 * (eh.re * eh.re), sphi);
}

// ---------------------------------------------------------------- angles

// w^e by squaring (e >= 1); the angle's relative error grows as a few ulps * e.
[[gnu::always_inline]] inline C cpow(C w, unsigned e) {
    C r{1.0, 0.0};
    bool any = false;
    for (;;) {
        if (e & 1u) {
            r = any ? mul(r, w) : w;
            any = true;
        }
        e >>= 1;
        if (!e) return r;
        w = mul(w, w);
    }
}

// e^{i k omega Tref / 2} for the digital stages of one whole-response call,
// from a single sin and cos: each stage's is a power of the reference, or
// of the previous stage's when its exponent divides.
struct Angles {
    double omega;
    double Tref = 0;
    C base{1.0, 0.0};
    unsigned elast = 0;
    C wlast{1.0, 0.0};

    // e^{i e omega Tref / 2}, or false when p was not prepared against this
    // call's reference.
    bool get(const EvalPrep *p, unsigned e, C &w) {
        if (!p || p->ratio <= 0) return false;
        C b;
        if (!ref(p->Tref, b)) return false;
        w = elast && e % elast == 0 ? cpow(wlast, e / elast) : cpow(base, e);
        elast = e;
        wlast = w;
        return true;
    }

    // e^{i omega T / 2}, the first call fixing the reference T.
    bool ref(double T, C &b) {
        if (Tref == 0) {
            Tref = T;
            const double u = 0.5 * (omega * Tref);
            base = {std::cos(u), std::sin(u)};
        } else if (T != Tref) {
            return false;
        }
        b = base;
        return true;
    }
};

// ---------------------------------------------------------------- symmetric FIRs together

// A response's shared-angle symmetric FIRs are summed in one loop (SymBlock):
// each member's chains are those of cos_sum with fewer chains per member, and
// the chains of all members step together, so that their latencies overlap.
constexpr int kMaxPackRegs = 8;   // registers of a pack; b and d of each stay in registers
constexpr int kMaxMembers = 16;   // members of a block; later stages take the per-group path
constexpr int kBlockPackMembers = 4, kBlockMemberRegs = 2;

// What a pack's registers need at one call: each register's coefficient
// stream (stride doubles per step), Reinsch constants of its member's step
// and its chains' rotations.
struct PackRegs {
    int stride;
    const double *src[kMaxPackRegs];
    v2 lam[kMaxPackRegs], sp[kMaxPackRegs], gre[kMaxPackRegs], gim[kMaxPackRegs];
};

// Reinsch's recurrence for cos phi >= 0 (as cos_sum_t<.., true>), V
// registers stepping together; out[k] is the sum of register k's two
// rotated chains, lane by lane.
template <int V> void pack_sums(int L, const PackRegs &c, v2 *out) {
    v2 b[V] = {}, d[V] = {};
    const std::size_t stride = static_cast<std::size_t>(c.stride);
    for (int i = L - 1; i >= 1; --i) {
#pragma GCC unroll 8
        for (int k = 0; k < V; ++k) {
            const v2 dn = (load2(c.src[k] + stride * i) + d[k]) + c.lam[k] * b[k];
            b[k] = dn + b[k];
            d[k] = dn;
        }
    }
#pragma GCC unroll 8
    for (int k = 0; k < V; ++k) {
        const v2 d0 = (load2(c.src[k]) + d[k]) + c.lam[k] * b[k];
        const v2 cs = d0 - (v2{0.5, 0.5} * c.lam[k]) * b[k], sn = b[k] * c.sp[k];
        out[k] = c.gre[k] * cs - c.gim[k] * sn;
    }
}

void run_pack(int V, int L, const PackRegs &c, v2 *out) {
    switch (V) {
    case 1: return pack_sums<1>(L, c, out);
    case 2: return pack_sums<2>(L, c, out);
    case 3: return pack_sums<3>(L, c, out);
    case 4: return pack_sums<4>(L, c, out);
    case 5: return pack_sums<5>(L, c, out);
    case 6: return pack_sums<6>(L, c, out);
    case 7: return pack_sums<7>(L, c, out);
    default: return pack_sums<8>(L, c, out);
    }
}

// A member's four chains in one AVX register (packs of two registers per
// member): lane for lane the operations of pack_sums, without fused
// multiply-add, so both give the same bits.
using v4 = v4d;
using m4 = v4l;

// Four complex products lane by lane, as mul does them.
[[gnu::target("avx2"), gnu::always_inline]] inline void cmul(v4 ar, v4 ai, v4 br, v4 bi, v4 &re, v4 &im) {
    re = ar * br - ai * bi;
    im = ar * bi + ai * br;
}
[[gnu::target("avx2"), gnu::always_inline]] inline v4 pick(m4 mask, v4 yes, v4 no) { return mask ? yes : no; }

// Rotation pairs (g_{2k}, g_{2k+1}), g_r = g0 q^r, for R registers (R = 1,
// 2 or 4); returns q^R = e^{i phi/2} for phi = 2 R theta.
C pack_rotations(C q, C g0, int R, v2 *gre, v2 *gim) {
    const C g1 = mul(g0, q);
    gre[0] = v2{g0.re, g1.re};
    gim[0] = v2{g0.im, g1.im};
    if (R == 1) return q;
    C qp = mul(q, q), eh = qp;
    for (int p = 1; p < R; p *= 2) {
        const v2 r = {qp.re, qp.re}, m = {qp.im, qp.im};
        for (int k = 0; k < p; ++k) mul2(gre[k], gim[k], r, m, gre[p + k], gim[p + k]);
        eh = qp;
        if (2 * p < R) qp = mul(qp, qp);
    }
    return eh;
}

// Reinsch constants of a member whose chains step by phi, from
// eh = e^{i phi/2}: phi as it is when cos phi >= 0, otherwise phi - pi
// (e^{i (phi - pi)/2} = -i eh) on the coefficients times (-1)^step.
struct Step {
    bool pos;
    double lam, sp;
};
inline Step reinsch_step(C eh) {
    const bool pos = eh.re * eh.re - eh.im * eh.im >= 0;
    const double sphi = 2.0 * eh.re * eh.im;
    return {pos, pos ? -4.0 * (eh.im * eh.im) : -4.0 * (eh.re * eh.re), pos ? sphi : -sphi};
}

// A member's value from its registers' outputs: summed from +0, lane by
// lane, then the lanes, times its gain (which also signs the zero imaginary
// part).
inline C member_value(const v2 *out, int R, double gain) {
    v2 s = v2{0.0, 0.0} + out[0];
    for (int k = 1; k < R; ++k) s += out[k];
    return {(s[0] + s[1]) * gain, 0.0 * gain};
}

// Rows of a 4 x 4 matrix given by its columns.
[[gnu::target("avx2"), gnu::always_inline]] inline void transpose4(v4 c0, v4 c1, v4 c2, v4 c3, v4 *row) {
    const v4 t0 = __builtin_shufflevector(c0, c1, 0, 4, 2, 6), t1 = __builtin_shufflevector(c0, c1, 1, 5, 3, 7);
    const v4 t2 = __builtin_shufflevector(c2, c3, 0, 4, 2, 6), t3 = __builtin_shufflevector(c2, c3, 1, 5, 3, 7);
    row[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    row[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    row[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    row[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// One pack of M members with H AVX registers each (4 H chains, as the SSE2
// registers of regs = 2 H give them): the members' values, gain included,
// bit for bit as block_compute's SSE2 path gives them.  The set-up of
// pack_rotations and reinsch_step runs with the members in the lanes.
template <int M, int H>
[[gnu::target("avx2"), gnu::always_inline]] inline void pack_values_avx(const SymPack &pk, double U,
                                                                        const double *gains, C *vals) {
    static_assert(M >= 1 && M <= 4 && (H == 1 || H == 2));
    constexpr int J = 4 * H;
    const std::size_t stream = J * static_cast<std::size_t>(pk.L);
    // Lane j: member j's angle w = e^{i expo_j U}, q and g0.
    v4 e, wr, wi;
    m4 half;
    std::memcpy(&e, pk.expo4, sizeof e);
    std::memcpy(&half, pk.half4, sizeof half);
    const v4 u = e * U;
    sin_cos4(u, wr, wi);
    v4 sr, si;
    cmul(wr, wi, wr, wi, sr, si);
    const v4 qr = pick(half, sr, wr), qi = pick(half, si, wi);
    // g[r] = g0 q^r for the J chains; eh = q^{J/2} = e^{i phi/2}.
    v4 gr[J], gi[J];
    gr[0] = pick(half, wr, v4{1.0, 1.0, 1.0, 1.0});
    gi[0] = pick(half, wi, v4{0.0, 0.0, 0.0, 0.0});
    cmul(gr[0], gi[0], qr, qi, gr[1], gi[1]);
    v4 ehr, ehi;
    cmul(qr, qi, qr, qi, ehr, ehi);  // q^2
    cmul(gr[0], gi[0], ehr, ehi, gr[2], gi[2]);
    cmul(gr[1], gi[1], ehr, ehi, gr[3], gi[3]);
    if constexpr (H == 2) {
        cmul(ehr, ehi, ehr, ehi, ehr, ehi);  // q^4
        for (int r = 0; r < 4; ++r) cmul(gr[r], gi[r], ehr, ehi, gr[4 + r], gi[4 + r]);
    }
    const m4 pos = ehr * ehr - ehi * ehi >= 0;
    const v4 sphi = v4{2.0, 2.0, 2.0, 2.0} * ehr * ehi;
    const v4 four = {-4.0, -4.0, -4.0, -4.0};
    const v4 lamv = pick(pos, four * (ehi * ehi), four * (ehr * ehr)), spv = pick(pos, sphi, -sphi);
    const int neg = ~_mm256_movemask_pd(reinterpret_cast<__m256d>(pos));
    // Member j's chains side by side: register h holds chains 4h .. 4h + 3.
    v4 gre[H][4], gim[H][4];
    for (int h = 0; h < H; ++h) {
        transpose4(gr[4 * h], gr[4 * h + 1], gr[4 * h + 2], gr[4 * h + 3], gre[h]);
        transpose4(gi[4 * h], gi[4 * h + 1], gi[4 * h + 2], gi[4 * h + 3], gim[h]);
    }
    const double *src[M];
    v4 lam[M], sp[M];
#pragma GCC unroll 4
    for (int j = 0; j < M; ++j) {
        src[j] = pk.coef + static_cast<std::size_t>(j * 2 + ((neg >> j) & 1)) * stream;
        lam[j] = v4{lamv[j], lamv[j], lamv[j], lamv[j]};
        sp[j] = v4{spv[j], spv[j], spv[j], spv[j]};
    }
    v4 b[M][H] = {}, d[M][H] = {};
    for (int i = pk.L - 1; i >= 1; --i) {
#pragma GCC unroll 4
        for (int k = 0; k < M; ++k)
#pragma GCC unroll 2
            for (int h = 0; h < H; ++h) {
                v4 a;
                std::memcpy(&a, src[k] + J * static_cast<std::size_t>(i) + 4 * h, sizeof a);
                const v4 dn = (a + d[k][h]) + lam[k] * b[k][h];
                b[k][h] = dn + b[k][h];
                d[k][h] = dn;
            }
    }
#pragma GCC unroll 4
    for (int k = 0; k < M; ++k) {
        v2 out[2 * H];
#pragma GCC unroll 2
        for (int h = 0; h < H; ++h) {
            v4 a;
            std::memcpy(&a, src[k] + 4 * h, sizeof a);
            const v4 d0 = (a + d[k][h]) + lam[k] * b[k][h];
            const v4 cs = d0 - (v4{0.5, 0.5, 0.5, 0.5} * lam[k]) * b[k][h], sn = b[k][h] * sp[k];
            const v4 o = gre[h][k] * cs - gim[h][k] * sn;
            out[2 * h] = v2{o[0], o[1]};
            out[2 * h + 1] = v2{o[2], o[3]};
        }
        vals[k] = member_value(out, 2 * H, gains[k]);
    }
}

// A pack of up to four members of one AVX register each (regs 2), or a lone
// member of two (regs 4).
[[gnu::target("avx2")]] void pack_avx(const SymPack &pk, double U, const double *gains, C *vals) {
    if (pk.regs == 4) return pack_values_avx<1, 2>(pk, U, gains, vals);
    switch (pk.nmembers) {
    case 1: return pack_values_avx<1, 1>(pk, U, gains, vals);
    case 2: return pack_values_avx<2, 1>(pk, U, gains, vals);
    case 3: return pack_values_avx<3, 1>(pk, U, gains, vals);
    default: return pack_values_avx<4, 1>(pk, U, gains, vals);
    }
}

// The members' gains, or false when the response no longer has, applied,
// the groups and records the block was built from (the per-group path then
// gives the value or the failure).
bool block_gains(const Response &r, const SymBlock &blk, double *gains) {
    if (blk.nmembers > kMaxMembers) return false;
    for (int k = 0; k < blk.nmembers; ++k) {
        const SymMember &m = blk.members[k];
        if (m.group < 0 || m.group >= r.ngroups) return false;
        const Response_group &g = r.groups[m.group];
        if (!g.apply || g.id != RESPONSE_FIR || !g.pvt || g.pvt != m.pvt || !g.parameters ||
            g.parameters->prep != m.prep)
            return false;
        const Fir *f = static_cast<const Fir *>(g.pvt);
        if (fir_record_broken(f)) return false;
        gains[k] = g.parameters->scale;
    }
    return true;
}

// The members' values (gain included) at one call, from U = omega Tref / 2.
void block_compute(const SymBlock &blk, double U, const double *gains, C *vals) {
    for (int p = 0; p < blk.npacks; ++p) {
        const SymPack &pk = blk.packs[p];
        const int R = pk.regs, J = 2 * R;
        const std::size_t stream = static_cast<std::size_t>(J) * static_cast<std::size_t>(pk.L);
        if (blk.avx2 && ((R == 2 && pk.nmembers <= 4) || (R == 4 && pk.nmembers == 1))) {
            pack_avx(pk, U, gains + pk.first, vals + pk.first);
            continue;
        }
        PackRegs c{};
        c.stride = J;
        for (int j = 0; j < pk.nmembers; ++j) {
            const SymMember &m = blk.members[pk.first + j];
            C w;
            sin_cos(static_cast<double>(m.expo) * U, w.re, w.im);
            const C q = m.half ? mul(w, w) : w, g0 = m.half ? w : C{1.0, 0.0};
            const Step st = reinsch_step(pack_rotations(q, g0, R, c.gre + j * R, c.gim + j * R));
            const double *src = pk.coef + static_cast<std::size_t>(j * 2 + (st.pos ? 0 : 1)) * stream;
            for (int k = 0; k < R; ++k) {
                c.src[j * R + k] = src + 2 * k;
                c.lam[j * R + k] = v2{st.lam, st.lam};
                c.sp[j * R + k] = v2{st.sp, st.sp};
            }
        }
        v2 out[kMaxPackRegs];
        run_pack(pk.nmembers * R, pk.L, c, out);
        for (int j = 0; j < pk.nmembers; ++j) vals[pk.first + j] = member_value(out + j * R, R, gains[pk.first + j]);
    }
}

// The members' values at one call, or false when the block no longer
// applies (block_gains) or omega is not finite.
bool block_values(const Response &r, const SymBlock &blk, double omega, C *vals) {
    double gains[kMaxMembers];
    if (!std::isfinite(omega) || !block_gains(r, blk, gains)) return false;
    block_compute(blk, 0.5 * (omega * blk.Tref), gains, vals);
    return true;
}

// ---------------------------------------------------------------- FIR

struct FirView {
    const double *b = nullptr;
    int nb = 0;
    const double *a = nullptr;
    int na = 0;
    double m = 0;
    bool sym = false;
    const double *fold = nullptr;
    int nfold = 0;
    int npad = 0;
    double half = 0;
};

// The FIR's value at theta = omega T.  w is e^{i theta/2} for a symmetric
// even-length stage and e^{i theta} otherwise, or null to compute it here.
[[gnu::always_inline]] inline C fir_value(const FirView &f, double theta, const C *w) {
    if (f.sym) {
        // Real: sum fold_j cos((j + half) theta).  One tap is a plain factor.
        if (f.nfold == 1 && f.half == 0) return {f.fold[0], 0.0};
        if (f.half != 0) {
            const C h = w ? *w : C{std::cos(0.5 * theta), std::sin(0.5 * theta)};
            return {cos_sum(f.fold, f.npad, {h.re * h.re - h.im * h.im, 2.0 * h.im * h.re}, h), 0.0};
        }
        return {cos_sum(f.fold, f.npad, w ? *w : C{std::cos(theta), std::sin(theta)}, {1.0, 0.0}), 0.0};
    }
    const Rot r = make_rot(w ? *w : C{std::cos(theta), std::sin(theta)});
    C n = trig_sum(f.b, f.nb, r);
    n.im = -n.im;  // sum b_k e^{-i k theta}
    if (f.m != 0) {
        const double mt = f.m * theta;
        n = mul(n, C{std::cos(mt), std::sin(mt)});
    }
    if (f.na <= 0) return n;
    C d = trig_sum(f.a, f.na, r);
    d.im = -d.im;
    return div(n, d);
}

bool usable_rate(double sr) { return std::isfinite(sr) && sr > 0; }

[[noreturn]] void fail_rate(const Response_group &g, double sr) {
    fail(stage(g) + ": the input sample rate (" + num(sr) + " Hz) is not a positive number");
}

// Sampling interval of a digital stage: prepared, else from the records.
double interval(const Response_group &g, const Arr *a, const EvalPrep *p, double fir_rate) {
    if (p) {
        if (p->T > 0) return p->T;
        fail_rate(g, p->samplerate);
    }
    if (!a && !usable_rate(fir_rate)) fail(stage(g) + ": the input sample rate is unknown");
    double sr = a ? a->samplerate : fir_rate;
    if (!usable_rate(sr) && usable_rate(fir_rate)) sr = fir_rate;
    if (!usable_rate(sr)) fail_rate(g, sr);
    return 1.0 / sr;
}

// ---------------------------------------------------------------- tables

struct Table {
    int n = 0;
    const double *w = nullptr, *amp = nullptr, *amp2 = nullptr, *phase = nullptr, *phase2 = nullptr,
                 *raw = nullptr;
    double fmin = 0, fmax = 0;
    int error = kTableEmpty;
};

struct TableIn {
    int n = 0;
    const double *f = nullptr, *amp = nullptr, *phase = nullptr;
};

// Fill a table from its rows into the arrays given (n each; scratch n).
int fill_table(const TableIn &in, double *w, double *amp, double *amp2, double *ph, double *ph2, double *raw,
               double *scratch, double &fmin, double &fmax) {
    const int n = in.n;
    if (n <= 0) return kTableEmpty;
    const bool desc = n >= 2 && in.f[1] < in.f[0];
    for (int i = 0; i < n; ++i) {
        const int j = desc ? n - 1 - i : i;
        if (!std::isfinite(in.f[j])) return kTableUnordered;
        w[i] = (in.f[j] * 2.0) * kPi;  // as the caller forms omega from f
        amp[i] = in.amp[j];
        raw[i] = in.phase[j];
        if (i > 0 && !(w[i] > w[i - 1])) return kTableUnordered;
    }
    fmin = in.f[desc ? n - 1 : 0];
    fmax = in.f[desc ? 0 : n - 1];
    // Unwrap: steps larger than 180 degrees are brought back by whole turns.
    double off = 0;
    ph[0] = raw[0];
    for (int i = 1; i < n; ++i) {
        const double d = raw[i] - raw[i - 1];
        if (std::fabs(d) > 180.0) off -= 360.0 * std::nearbyint(d / 360.0);
        ph[i] = raw[i] + off;
    }
    // Natural spline second derivatives (zero at both ends) by the Thomas
    // algorithm; the system is diagonally dominant.  scratch holds c'.
    for (int i = 0; i < n; ++i) amp2[i] = ph2[i] = 0.0;
    if (n >= 3) {
        for (int i = 1; i < n - 1; ++i) {
            const double h0 = w[i] - w[i - 1], h1 = w[i + 1] - w[i];
            const double ra = 6.0 * ((amp[i + 1] - amp[i]) / h1 - (amp[i] - amp[i - 1]) / h0);
            const double rp = 6.0 * ((ph[i + 1] - ph[i]) / h1 - (ph[i] - ph[i - 1]) / h0);
            const double sub = i > 1 ? h0 : 0.0;
            const double m = 2.0 * (h0 + h1) - sub * (i > 1 ? scratch[i - 1] : 0.0);
            scratch[i] = h1 / m;
            amp2[i] = (ra - sub * (i > 1 ? amp2[i - 1] : 0.0)) / m;
            ph2[i] = (rp - sub * (i > 1 ? ph2[i - 1] : 0.0)) / m;
        }
        for (int i = n - 3; i >= 1; --i) {
            amp2[i] -= scratch[i] * amp2[i + 1];
            ph2[i] -= scratch[i] * ph2[i + 1];
        }
    }
    return kTableOk;
}

// sin and cos of an angle in degrees, exact at multiples of 90.  A zero
// sine takes the angle's sign (so 180 and -180 stay apart), a zero cosine
// is +0.
void sincosd(double deg, double &s, double &c) {
    double r = std::fabs(deg) < 360.0 ? deg : std::fmod(deg, 360.0);  // exact
    const double q = std::nearbyint(r / 90.0);
    r -= 90.0 * q;                     // exact, |r| <= 45
    const double x = r * (kPi / 180.0), s0 = std::sin(x), c0 = std::cos(x);
    switch ((static_cast<int>(q) % 4 + 4) % 4) {
    case 0: s = s0; c = c0; break;
    case 1: s = c0; c = -s0; break;
    case 2: s = -s0; c = -c0; break;
    default: s = -c0; c = s0; break;
    }
    if (s == 0) s = std::copysign(0.0, deg);
    if (c == 0) c = 0.0;
}

C polar_deg(double amp, double deg) {
    double s, c;
    sincosd(deg, s, c);
    return {amp * c, amp * s};
}

C table_value(const Response_group &g, const Table &t, double omega) {
    if (t.error == kTableEmpty) fail(stage(g) + ": the response table is empty");
    if (t.error != kTableOk)
        fail(stage(g) + ": the response table frequencies are neither increasing nor decreasing");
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
            fail(stage(g) + ": " + num(x / kTwoPi) + " Hz lies outside the response table (" + num(t.fmin) +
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

// The rows of a FAP or FAP2 record; false when the record or its arrays are missing.
bool table_in(const Response_group &g, TableIn &in) {
    if (g.id == RESPONSE_FAP) {
        const Fap *f = static_cast<const Fap *>(g.pvt);
        if (!f) return false;
        in = {f->ntriplets, f->freqs, f->amps, f->phases};
    } else {
        const Fap2 *f = static_cast<const Fap2 *>(g.pvt);
        if (!f) return false;
        in = {f->ntriplets, f->freqs, f->amps, f->phases};
    }
    return in.n <= 0 || (in.f && in.amp && in.phase);
}

// A table not built by us: prepared for this call only.
[[gnu::noinline]] C unprepared_table_value(const Response_group &g, const TableIn &in, double omega) {
    Table t;
    std::vector<double> tmp;
    if (in.n > 0) {
        const std::size_t n = static_cast<std::size_t>(in.n);
        tmp.resize(n * 7);
        double *q = tmp.data();
        t.n = in.n;
        t.error = fill_table(in, q, q + n, q + 2 * n, q + 3 * n, q + 4 * n, q + 5 * n, q + 6 * n, t.fmin, t.fmax);
        t.w = q, t.amp = q + n, t.amp2 = q + 2 * n, t.phase = q + 3 * n, t.phase2 = q + 4 * n, t.raw = q + 5 * n;
    }
    if (t.error == kTableOk && !std::isfinite(omega)) return {kNaN, kNaN};
    return table_value(g, t, omega);
}

// ---------------------------------------------------------------- groups

C nan_value() { return {kNaN, kNaN}; }

C group_value(double omega, const Response_group &g, Angles *ang = nullptr) {
    const Arr *a = g.parameters;
    const EvalPrep *p = a && a->prep && a->prep->kind == g.id ? a->prep : nullptr;
    const double gain = a ? a->scale : 1.0;
    const bool finite = std::isfinite(omega);
    switch (g.id) {
    case RESPONSE_PAZ: {
        const Paz *z = static_cast<const Paz *>(g.pvt);
        check_pz(g, z);
        if (!finite) return nan_value();
        const bool hz = a && a->transfer_hz;
        const C s{0.0, hz ? omega / kTwoPi : omega};
        // Read at each call: the caller may reorder poles and zeros in place.
        return rational_value(s, z->zeros, std::max(z->nzeros, 0), z->poles, std::max(z->npoles, 0),
                              a ? a->a0 : z->normalization, gain);
    }
    case RESPONSE_IIR: {
        const Iir *z = static_cast<const Iir *>(g.pvt);
        check_pz(g, z);
        const double T = interval(g, a, p, kNaN);
        if (!finite) return nan_value();
        const double th = omega * T;
        C e;
        if (!(ang && ang->get(p, 2u * static_cast<unsigned>(p->ratio), e))) e = {std::cos(th), std::sin(th)};
        return rational_value(e, z->zeros, std::max(z->nzeros, 0), z->poles, std::max(z->npoles, 0),
                              a ? a->a0 : z->normalization, gain);
    }
    case RESPONSE_FIR: {
        const Fir *f = static_cast<const Fir *>(g.pvt);
        if (!f || fir_record_broken(f))
            fail(stage(g) + ": the stage has no coefficients record");
        // One tap without feedback at midpoint 0 (a gain stage) is its tap
        // at every frequency: it needs no sample rate.
        if (f->nnum == 1 && f->nden <= 0 && f->midpoint == 0 &&
            !(p ? p->T > 0 : usable_rate(f->srate) || (a && usable_rate(a->samplerate))))
            return finite ? scale(C{f->num_coefs[0], 0.0}, gain) : nan_value();
        const double T = interval(g, a, p, f->srate);
        if (!finite) return nan_value();
        FirView v;
        if (p && p->symmetric) {
            v.sym = true;
            v.fold = p->fold;
            v.nfold = p->nfold;
            v.npad = p->npad;
            v.half = p->half;
        } else {
            v.b = f->num_coefs;
            v.nb = std::max(f->nnum, 0);
            v.a = f->den_coefs;
            v.na = std::max(f->nden, 0);
            v.m = f->midpoint;
        }
        C w;
        const bool one_tap = v.sym && v.nfold == 1 && v.half == 0;
        if (!one_tap && ang && ang->get(p, (v.sym && v.half != 0 ? 1u : 2u) * static_cast<unsigned>(p->ratio), w))
            return scale(fir_value(v, omega * T, &w), gain);
        return scale(fir_value(v, omega * T, nullptr), gain);
    }
    case RESPONSE_FAP:
    case RESPONSE_FAP2: {
        TableIn in;
        if (!table_in(g, in)) fail(stage(g) + ": the stage has no response table record");
        if (!p) return scale(unprepared_table_value(g, in, omega), gain);
        const Table t = {p->n, p->w, p->amp, p->amp2, p->phase, p->phase2, p->raw, p->fmin, p->fmax, p->table_error};
        if (t.error == kTableOk && !finite) return nan_value();
        return scale(table_value(g, t, omega), gain);
    }
    case RESPONSE_POLYNOMIAL:
        fail(stage(g) + " is a polynomial stage: it has no frequency response");
    default:
        fail(stage(g) + ": unknown group type " + std::to_string(g.id));
    }
}

// A one-tap symmetric FIR is the plain factor its prepared fold holds: its
// value without the general path's set-up, when every check that path makes
// passes (false otherwise, and the general path gives the value or failure).
inline bool one_tap_value(double omega, const Response_group &g, C &v) {
    if (g.id != RESPONSE_FIR) return false;
    const Arr *a = g.parameters;
    const EvalPrep *p = a ? a->prep : nullptr;
    if (!p || p->kind != RESPONSE_FIR || !p->symmetric || p->nfold != 1 || p->half != 0 || !(p->T > 0)) return false;
    const Fir *f = static_cast<const Fir *>(g.pvt);
    if (!f || fir_record_broken(f) || !std::isfinite(omega))
        return false;
    v = scale(C{p->fold[0], 0.0}, a->scale);
    return true;
}

// Members per pack and registers per member for a block of n members.
void pack_plan(int n, int &per_pack, int &regs) {
    if (n == 1) {
        per_pack = 1, regs = kSymChains / 2;
        return;
    }
    per_pack = kBlockPackMembers;
    regs = kBlockMemberRegs;
}

// The block of the response's applied symmetric FIRs that share the angle
// (one-tap stages are plain factors and stay on the per-group path), hung
// on the first one's prepared data.
void prepare_block(Response &r, Arena &arena, double Tref) {
    std::vector<int> idx;
    for (int i = 0; i < r.ngroups && static_cast<int>(idx.size()) < kMaxMembers; ++i) {
        const Response_group &g = r.groups[i];
        const Arr *a = g.parameters;
        if (!g.apply || g.id != RESPONSE_FIR || !g.pvt || !a || !a->prep) continue;
        const EvalPrep *p = a->prep;
        if (p->kind != RESPONSE_FIR || !p->symmetric || p->ratio <= 0 || p->Tref != Tref || !p->fold) continue;
        if (p->nfold == 1 && p->half == 0) continue;
        idx.push_back(i);
    }
    if (idx.empty()) return;
    const int n = static_cast<int>(idx.size());
    auto *blk = arena.alloc<SymBlock>(1);
    auto *mem = arena.alloc<SymMember>(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        const Response_group &g = r.groups[idx[k]];
        const EvalPrep *p = g.parameters->prep;
        const unsigned e = (p->half != 0 ? 1u : 2u) * static_cast<unsigned>(p->ratio);
        mem[k] = {idx[k], p, g.pvt, e, p->half != 0};
    }
    int per_pack, regs;
    pack_plan(n, per_pack, regs);
    const int npacks = (n + per_pack - 1) / per_pack;
    auto *packs = arena.alloc<SymPack>(static_cast<std::size_t>(npacks));
    for (int q = 0; q < npacks; ++q) {
        SymPack &pk = packs[q];
        pk.first = q * per_pack;
        pk.nmembers = std::min(per_pack, n - pk.first);
        pk.regs = regs;
        const int J = 2 * regs;
        int L = 0;
        for (int j = 0; j < pk.nmembers; ++j) L = std::max(L, (mem[pk.first + j].prep->nfold + J - 1) / J);
        pk.L = L;
        // Per member, two streams (as written, then times (-1)^step) of L
        // steps of J coefficients in chain order; register r reads lanes
        // 2r and 2r + 1 of each step.
        const std::size_t stream = static_cast<std::size_t>(J) * static_cast<std::size_t>(L);
        double *coef = arena.alloc<double>(stream * 2 * static_cast<std::size_t>(pk.nmembers));
        for (int j = 0; j < pk.nmembers; ++j) {
            const EvalPrep *p = mem[pk.first + j].prep;
            for (int alt = 0; alt < 2; ++alt) {
                double *out = coef + static_cast<std::size_t>(j * 2 + alt) * stream;
                for (int t = 0; t < p->nfold; ++t) out[t] = alt && (t / J) % 2 ? -p->fold[t] : p->fold[t];
            }
        }
        pk.coef = coef;
        for (int j = 0; j < pk.nmembers && j < 4; ++j) {
            pk.expo4[j] = static_cast<double>(mem[pk.first + j].expo);
            pk.half4[j] = mem[pk.first + j].half ? -1 : 0;
        }
    }
    blk->Tref = Tref;
    blk->avx2 = __builtin_cpu_supports("avx2") ? 1 : 0;
    blk->nmembers = n;
    blk->members = mem;
    blk->npacks = npacks;
    blk->packs = packs;
    const_cast<EvalPrep *>(mem[0].prep)->block = blk;  // allocated writable by eval_prepare
}

constexpr int kMaxPlanGroups = 64;  // groups of a response with a plan (at most 16 of them in the block)

// The plan of a response: built when every applied group is a PAZ stage, a
// member of the block (all of them, in order) or a one-tap symmetric FIR.
void prepare_plan(Response &r, Arena &arena) {
    if (r.ngroups <= 0 || r.ngroups > kMaxPlanGroups || !r.groups[0].parameters || !r.groups[0].parameters->prep)
        return;
    const SymBlock *blk = nullptr;
    for (int i = 0; i < r.ngroups && !blk; ++i) {
        const Arr *a = r.groups[i].parameters;
        if (a && a->prep && a->prep->block) blk = a->prep->block;
    }
    const std::size_t n = static_cast<std::size_t>(r.ngroups);
    auto *all = arena.alloc<PlanGroup>(n);
    auto *factors = arena.alloc<PlanFactor>(n);
    int member = 0, nfactors = 0, napplied = 0, block_slot = -1;
    for (int i = 0; i < r.ngroups; ++i) {
        const Response_group &g = r.groups[i];
        all[i] = {g.apply, g.id, g.parameters, g.pvt};
        if (!g.apply) continue;
        const Arr *a = g.parameters;
        const EvalPrep *p = a ? a->prep : nullptr;
        if (!g.pvt || !p || p->kind != g.id) return;
        if (g.id == RESPONSE_PAZ) {
            factors[nfactors++] = {kPlanPaz, napplied++, g.pvt, a, 0.0};
        } else if (g.id == RESPONSE_FIR && blk && member < blk->nmembers && blk->members[member].group == i) {
            // The members must follow one another among the applied groups.
            if (member == 0) block_slot = napplied;
            if (napplied != block_slot + member) return;
            ++member;
            ++napplied;
        } else if (g.id == RESPONSE_FIR && p->symmetric && p->nfold == 1 && p->half == 0 && p->T > 0) {
            factors[nfactors++] = {kPlanFactor, napplied++, g.pvt, a, p->fold[0]};
        } else {
            return;
        }
    }
    if (blk && member != blk->nmembers) return;
    auto *plan = arena.alloc<Plan>(1);
    *plan = {r.groups, r.ngroups, all, nfactors, factors, member ? blk : nullptr, napplied, block_slot};
    const_cast<EvalPrep *>(r.groups[0].parameters->prep)->plan = plan;  // allocated writable by eval_prepare
}

// The whole response by its plan, or false when a group or record is no
// longer the one the plan was built from (or omega is not finite): the
// per-group path then gives the value or the failure.  The same
// operations, in the same order, as that path.
bool plan_value(const Response &r, const Plan &pl, double omega, C &out) {
    if (r.groups != pl.groups || r.ngroups != pl.ngroups || !std::isfinite(omega)) return false;
    bool bad = false;
    // Each applied group's value in its place: the factors outside the
    // block first, so that their latency overlaps the block's, and the
    // groups checked last (the records and prepared data read here live as
    // long as the response; no value is used unless every group is as it
    // was loaded).
    C seq[kMaxPlanGroups];
    for (int k = 0; k < pl.nfactors; ++k) {
        const PlanFactor &f = pl.factors[k];
        if (f.kind == kPlanPaz) {
            const Paz *z = static_cast<const Paz *>(f.pvt);
            if (pz_record_broken(z)) return false;
            const C s{0.0, f.parameters->transfer_hz ? omega / kTwoPi : omega};
            seq[f.slot] = rational_value(s, z->zeros, std::max(z->nzeros, 0), z->poles, std::max(z->npoles, 0),
                                         f.parameters->a0, f.parameters->scale);
        } else {
            if (fir_record_broken(static_cast<const Fir *>(f.pvt))) return false;
            seq[f.slot] = scale(C{f.tap, 0.0}, f.parameters->scale);
        }
    }
    if (const SymBlock *blk = pl.block) {
        if (blk->nmembers > kMaxMembers) return false;
        double gains[kMaxMembers];
        for (int k = 0; k < blk->nmembers; ++k) gains[k] = pl.all[blk->members[k].group].parameters->scale;
        block_compute(*blk, 0.5 * (omega * blk->Tref), gains, seq + pl.block_slot);
        for (int k = 0; k < blk->nmembers; ++k) bad |= fir_record_broken(static_cast<const Fir *>(blk->members[k].pvt));
        if (bad) return false;
    }
    // Any difference in apply, type, parameters or record shows in diff.
    std::uintptr_t diff = 0;
    for (int i = 0; i < pl.ngroups; ++i) {
        const Response_group &g = r.groups[i];
        const PlanGroup &it = pl.all[i];
        diff |= static_cast<std::uintptr_t>(static_cast<unsigned>(g.apply ^ it.apply) | static_cast<unsigned>(g.id ^ it.id)) |
                (reinterpret_cast<std::uintptr_t>(g.parameters) ^ reinterpret_cast<std::uintptr_t>(it.parameters)) |
                (reinterpret_cast<std::uintptr_t>(g.pvt) ^ reinterpret_cast<std::uintptr_t>(it.pvt));
    }
    if (diff) return false;
    // The product in group order.
    C v{1.0, 0.0};
    if (pl.napplied > 0) v = seq[0];
    for (int k = 1; k < pl.napplied; ++k) v = mul(v, seq[k]);
    out = v;
    return true;
}

// The A0 and gain evaluation uses, from the stage's gain rule.  AtGain
// scales P (the stage without A0) to magnitude G at fg, with the kernel that
// evaluates the stage; TapSum divides by the taps' sum.  Where the rule
// would divide by 0 or by a value that is not finite, the file's values stay.
template <class P> double file_a0(const Response_group &g) {
    const P *z = static_cast<const P *>(g.pvt);
    return z ? z->normalization : 1.0;
}

void prepare_gain(const Response_group &g, Arr &a) {
    const double A0 = g.id == RESPONSE_PAZ ? file_a0<Paz>(g) : g.id == RESPONSE_IIR ? file_a0<Iir>(g) : 1.0;
    const double G = a.eval_gain;
    a.a0 = A0;
    a.scale = G;
    a.rule_kept = 0;
    double d = kNaN;  // what G is divided by
    if (a.gain_rule == static_cast<int>(GainRule::AtGain)) {
        a.a0 = 1.0;
        a.scale = 1.0;
        try {
            const C v = group_value((a.eval_gain_frequency * 2.0) * kPi, g);
            d = std::hypot(v.re, v.im);
        } catch (...) {
        }
    } else if (a.gain_rule == static_cast<int>(GainRule::TapSum)) {
        const Fir *f = static_cast<const Fir *>(g.pvt);
        if (f && !fir_record_broken(f)) {
            d = 0;
            for (int k = 0; k < f->nnum; ++k) d += f->num_coefs[k];
        }
    }
    if (a.gain_rule != static_cast<int>(GainRule::AsWritten)) {
        if (std::isfinite(d) && d != 0 && std::isfinite(G / d)) {
            a.scale = G / d;
        } else {
            a.a0 = A0;
            a.scale = G;
            a.rule_kept = 1;
        }
    }
    const double before = A0 * a.gain;
    a.factor = before != 0 && std::isfinite(before) ? (a.a0 * a.scale) / before : 1.0;
}

} // namespace

void eval_prepare(Response_group &g, Arr &a, Arena &arena) {
    auto *p = arena.alloc<EvalPrep>(1);
    p->kind = g.id;
    switch (g.id) {
    case RESPONSE_IIR:
    case RESPONSE_FIR: {
        const Fir *f = g.id == RESPONSE_FIR ? static_cast<const Fir *>(g.pvt) : nullptr;
        double sr = a.samplerate;
        if (!usable_rate(sr) && f && usable_rate(f->srate)) sr = f->srate;
        p->samplerate = sr;
        p->T = usable_rate(sr) ? 1.0 / sr : 0.0;
        if (!f || f->nnum <= 0 || !f->num_coefs || f->nden > 0) break;
        // Taps exactly symmetric about the midpoint: fold them once.
        const int n = f->nnum;
        const double *b = f->num_coefs;
        if (f->midpoint != (static_cast<double>(n) - 1.0) * 0.5) break;
        if (!exactly_symmetric(std::span<const double>(b, static_cast<std::size_t>(n)))) break;
        const int h = n / 2;
        p->symmetric = 1;
        p->nfold = n % 2 ? h + 1 : h;
        p->npad = (p->nfold + kSymChains - 1) / kSymChains * kSymChains;  // zeros on top change no sum
        double *fold = arena.alloc<double>(static_cast<std::size_t>(p->npad));
        if (n % 2) {
            fold[0] = b[h];
            for (int j = 1; j <= h; ++j) fold[j] = b[h - j] + b[h + j];
            p->half = 0.0;
        } else {
            for (int j = 0; j < h; ++j) fold[j] = b[h + j] + b[h - 1 - j];
            p->half = 0.5;
        }
        p->fold = fold;
        break;
    }
    case RESPONSE_FAP:
    case RESPONSE_FAP2: {
        TableIn in;
        p->table_error = kTableEmpty;
        if (!table_in(g, in) || in.n <= 0) break;
        p->n = in.n;
        const std::size_t n = static_cast<std::size_t>(in.n);
        double *w = arena.alloc<double>(n), *amp = arena.alloc<double>(n), *amp2 = arena.alloc<double>(n),
               *ph = arena.alloc<double>(n), *ph2 = arena.alloc<double>(n), *raw = arena.alloc<double>(n);
        std::vector<double> scratch(n);
        p->table_error = fill_table(in, w, amp, amp2, ph, ph2, raw, scratch.data(), p->fmin, p->fmax);
        p->w = w, p->amp = amp, p->amp2 = amp2, p->phase = ph, p->phase2 = ph2, p->raw = raw;
        break;
    }
    default:
        break;
    }
    a.prep = p;
    prepare_gain(g, a);
}

void eval_prepare_response(Response &r, Arena &arena) {
    // The reference is the smallest interval of the digital stages; a stage
    // whose interval is a whole multiple of it (to 4 ulps) shares its angle.
    constexpr int kMaxRatio = 2048;
    auto digital = [&](int i) -> EvalPrep * {
        const Arr *a = r.groups[i].parameters;
        if (!a || !a->prep || a->prep->kind != r.groups[i].id) return nullptr;
        if (a->prep->kind != RESPONSE_FIR && a->prep->kind != RESPONSE_IIR) return nullptr;
        if (!(a->prep->T > 0) || !std::isfinite(a->prep->T)) return nullptr;
        return const_cast<EvalPrep *>(a->prep);  // allocated writable by eval_prepare
    };
    double Tref = 0;
    for (int i = 0; i < r.ngroups; ++i)
        if (const EvalPrep *p = digital(i)) Tref = Tref == 0 ? p->T : std::min(Tref, p->T);
    if (Tref > 0) {
        for (int i = 0; i < r.ngroups; ++i) {
            EvalPrep *p = digital(i);
            if (!p) continue;
            const double k = std::nearbyint(p->T / Tref);
            if (k >= 1 && k <= kMaxRatio && std::fabs(p->T - k * Tref) <= 4 * DBL_EPSILON * p->T) {
                p->ratio = static_cast<int>(k);
                p->Tref = Tref;
            }
        }
        prepare_block(r, arena, Tref);
    }
    prepare_plan(r, arena);
}

} // namespace resp

extern "C" int eval_response_group(double omega, Response_group *group, double *real, double *imag) {
    try {
        if (!group) {
            resp::log_line("eval_response_group: no group");
            return RESPONSE_ERR;
        }
        if (!real || !imag) {
            resp::log_line("eval_response_group: no place for the result");
            return RESPONSE_ERR;
        }
        const resp::C v = resp::group_value(omega, *group);
        *real = v.re;
        *imag = v.im;
        return RESPONSE_OK;
    } catch (...) {
        resp::log_exception();
    }
    return RESPONSE_ERR;
}

extern "C" int eval_response(double omega, Response *response, double *real, double *imag) {
    try {
        if (!response) {
            resp::log_line("eval_response: no response");
            return RESPONSE_ERR;
        }
        if (!real || !imag) {
            resp::log_line("eval_response: no place for the result");
            return RESPONSE_ERR;
        }
        if (response->ngroups > 0 && !response->groups) {
            resp::log_line("eval_response: the response has no group array");
            return RESPONSE_ERR;
        }
        if (response->ngroups > 0) {
            const Arr *a = response->groups[0].parameters;
            resp::C v;
            if (a && a->prep && a->prep->plan && resp::plan_value(*response, *a->prep->plan, omega, v)) {
                *real = v.re;
                *imag = v.im;
                return RESPONSE_OK;
            }
        }
        resp::C v{1.0, 0.0};
        bool any = false;
        resp::Angles ang{omega};
        // The symmetric FIRs of the block, when it still applies, are
        // summed together at its first member and multiplied in at each.
        resp::C block[resp::kMaxMembers];
        const resp::SymMember *members = nullptr;
        int nmembers = 0, next = 0;
        bool tried = false;
        for (int i = 0; i < response->ngroups; ++i) {
            const Response_group &g = response->groups[i];
            if (!g.apply) continue;
            try {
                if (!tried && g.parameters && g.parameters->prep && g.parameters->prep->block) {
                    tried = true;
                    const resp::SymBlock &b = *g.parameters->prep->block;
                    if (b.members[0].group == i && resp::block_values(*response, b, omega, block)) {
                        members = b.members;
                        nmembers = b.nmembers;
                    }
                }
                const bool in_block = next < nmembers && members[next].group == i;
                resp::C gv;
                if (in_block)
                    gv = block[next++];
                else if (!resp::one_tap_value(omega, g, gv))
                    gv = resp::group_value(omega, g, &ang);
                v = any ? resp::mul(v, gv) : gv;
                any = true;
            } catch (...) {
                resp::log_exception();
                resp::log_line("eval_response: cannot evaluate '" +
                               std::string(response->filename ? response->filename : "") + "' at " +
                               resp::num(omega / resp::kTwoPi) + " Hz");
                return RESPONSE_ERR;
            }
        }
        *real = v.re;
        *imag = v.im;
        return RESPONSE_OK;
    } catch (...) {
        resp::log_exception();
    }
    return RESPONSE_ERR;
}
