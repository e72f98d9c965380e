// floor.cpp - each evaluation route's time against the least arithmetic of
// its chain on the core it runs on.
//
// A chain's operation count comes from its applied stages (a fused
// multiply-add counts 2): 3 per value of a symmetric FIR after folding, 8 per
// coefficient of any other FIR or coefficient stage, 24 per digital stage
// (FIR or IIR) for its angle, 7 per pole or zero and 6 per pole-zero stage
// for its division; an FIR of one tap at midpoint 0 is a constant gain and
// counts nothing.  The core's rate comes from independent chains of 256-bit
// fused multiply-adds timed in the same run; the floor is count / rate.
// Rounds alternate the rate and every route, and each figure is the median
// of its within-round values.
//
//   response_floor          the named chains' routes as multiples of their
//                           floor, then one call per frequency against
//                           batched on every data file's chain of two or
//                           more stages with an FIR
//   response_floor --named  the named chains alone
//   response_floor --rate   the rate (flop/ns) and each named chain's count,
//                           one measurement, for the Perl benchmark
//   response_floor --one FILE HZ
//                           ns per eval_response call on FILE at HZ, per
//                           amplitude and phase of its value, and per call
//                           and conversion each waiting for the last, one
//                           measurement, for the Perl benchmarks
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "eval/eval.hpp"
#include "load/load.hpp"
#include "ref_util.hpp"

namespace {

constexpr int kRounds = 7;
constexpr int kFmaChains = 12;  // more than latency times ports: the ports stay busy

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// n steps of kFmaChains independent 256-bit fused multiply-adds.
[[gnu::target("avx2,fma"), gnu::noinline]] double fma_chains(long n) {
    __m256d acc[kFmaChains];
    for (int k = 0; k < kFmaChains; ++k) acc[k] = _mm256_set1_pd(1.0 + k);
    const __m256d m = _mm256_set1_pd(0.9999999), c = _mm256_set1_pd(1e-7);
    for (long i = 0; i < n; ++i) {
#pragma GCC unroll 16
        for (int k = 0; k < kFmaChains; ++k) acc[k] = _mm256_fmadd_pd(acc[k], m, c);
    }
    __m256d s = acc[0];
    for (int k = 1; k < kFmaChains; ++k) s = _mm256_add_pd(s, acc[k]);
    double out[4];
    _mm256_storeu_pd(out, s);
    return out[0] + out[1] + out[2] + out[3];
}

// The core's rate in flop/ns (a multiply-add is 2 flops on each of 4 lanes):
// the best of 4 runs of a few ms, after one that wakes the units; 0 without FMA.
double fma_rate() {
    if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx2")) return 0;
    volatile double sink = fma_chains(200000);
    constexpr long n = 500000;
    double best = 0;
    for (int k = 0; k < 4; ++k) {
        const auto t0 = clock_type::now();
        sink = fma_chains(n);
        best = std::max(best, 8.0 * kFmaChains * static_cast<double>(n) / (seconds_since(t0) * 1e9));
    }
    (void)sink;
    return best;
}

// The chain's operation count, counted as the header says.
long chain_flops(const Response *r) {
    long ops = 0;
    for (int i = 0; i < r->ngroups; ++i) {
        const Response_group &g = r->groups[i];
        if (!g.apply) continue;
        if (g.id == RESPONSE_PAZ || g.id == RESPONSE_IIR) {
            const Paz *z = static_cast<const Paz *>(g.pvt);  // an Iir has the same layout
            ops += 7L * (std::max(z->npoles, 0) + std::max(z->nzeros, 0)) + 6;
        }
        if (g.id == RESPONSE_IIR) ops += 24;
        if (g.id == RESPONSE_FIR) {
            const Fir *f = static_cast<const Fir *>(g.pvt);
            const int n = std::max(f->nnum, 0);
            if (n == 1 && f->nden <= 0 && f->midpoint == 0) continue;  // a gain: no angle, no sum
            ops += 24;
            ops += resp::fir_folds(f->num_coefs, n, f->nden, f->midpoint) ? 3L * (n - n / 2)
                                                                           : 8L * (n + std::max(f->nden, 0));
        }
    }
    return ops;
}

bool has_fir(const Response *r, int *applied) {
    bool fir = false;
    *applied = 0;
    for (int i = 0; i < r->ngroups; ++i)
        if (r->groups[i].apply) ++*applied, fir |= r->groups[i].id == RESPONSE_FIR;
    return fir;
}

// 1000 angular frequencies spaced logarithmically from 1 mHz to the chain's
// Nyquist frequency (100 Hz without a digital stage), within its tables.
std::vector<double> sweep(const Response *r) {
    const double rate = reftest::final_sample_rate(r);
    double lo = 1e-3, hi = rate > 0 ? rate / 2 : 100;
    for (int i = 0; i < r->ngroups; ++i) {
        const resp::EvalPrep *p = r->groups[i].parameters ? r->groups[i].parameters->prep : nullptr;
        if (r->groups[i].apply && p && p->n > 0 && !p->error) lo = std::max(lo, p->fmin), hi = std::min(hi, p->fmax);
    }
    std::vector<double> w(1000);
    for (std::size_t k = 0; k < w.size(); ++k) w[k] = reftest::omega_of(lo * std::pow(hi / lo, k / 999.0));
    return w;
}

// ns per item of pass() (n items, negative on failure): the fastest of the
// passes run in at least min_s seconds, as the rate is the best of its runs
// (a busy or virtual machine stalls a pass now and then); negative when the
// first pass fails.
template <class Pass> double best_ns(Pass pass, int n, double min_s) {
    if (pass() < 0) return elog_clear(), -1.0;
    const auto t0 = clock_type::now();
    double best = INFINITY;
    do {
        const auto t1 = clock_type::now();
        pass();
        best = std::min(best, seconds_since(t1));
    } while (seconds_since(t0) < min_s);
    return best * 1e9 / n;
}

// ns per frequency of one eval_response call per frequency (one) or of
// response_eval_n over the sweep.
double route_ns(Response *r, const std::vector<double> &w, bool one, double min_s = 5e-3) {
    std::vector<double> re(w.size()), im(w.size());
    const int n = static_cast<int>(w.size());
    return best_ns([&] {
        int bad = 0;
        if (one) {
            for (int k = 0; k < n; ++k) bad |= eval_response(w[k], r, &re[k], &im[k]);
        } else {
            bad = response_eval_n(w.data(), n, r, re.data(), im.data());
        }
        return bad;
    }, n, min_s);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

struct Named {
    const char *name, *path;
    Response *r = nullptr;
};

std::vector<Named> named_chains() {
    std::vector<Named> c = {
        {"ANMO", "/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ@2001-01-01"},
        {"BRIB", "/resp/RESP.BK.BRIB..BV1"},
        {"ANMO.xml", "/stationxml/IU_ANMO_BH.xml#IU.ANMO.00.BHZ"},
    };
    for (Named &n : c) {
        const std::string name = reftest::kData + n.path;
        if (get_response(name.c_str(), &n.r) < 0) {
            std::fprintf(stderr, "floor: cannot load %s\n", name.c_str());
            n.r = nullptr;
        }
        elog_clear();
    }
    return c;
}

// The library's share of the Perl module's $r->eval(HZ) on FILE: ns per
// eval_response call at that one frequency, and per amplitude and phase
// made of its value (sqrt and atan2, as the module makes them), each in a
// stream of independent calls; and ns per call and conversion chained, each
// call's frequency waiting for the last phase (times zero), as a Perl loop
// around each call waits for its value: the latency Perl sees.
int one_only(const char *file, const char *hz) {
    Response *r = nullptr;
    if (get_response(file, &r) < 0) {
        std::fprintf(stderr, "floor: cannot load %s\n", file);
        return 1;
    }
    const std::vector<double> w(1000, reftest::omega_of(std::atof(hz)));
    std::vector<double> re(w.size()), im(w.size()), amp(w.size()), phase(w.size());
    for (std::size_t k = 0; k < w.size(); ++k) eval_response(w[k], r, &re[k], &im[k]);
    const int n = static_cast<int>(w.size());
    auto convert = [&](int k) {
        const double rr = re[k] * re[k], ii = im[k] * im[k];
        amp[k] = std::sqrt(rr + ii), phase[k] = std::atan2(im[k], re[k]) * 57.29577951308232;
    };
    static volatile double zero = 0.0;
    const double call = route_ns(r, w, true), polar = best_ns([&] {
        for (int k = 0; k < n; ++k) convert(k);
        return 0;
    }, n, 5e-3), chained = best_ns([&, z = zero] {
        int bad = 0;
        for (int k = 0; k < n; ++k) {
            bad |= eval_response(w[k] + z * phase[k > 0 ? k - 1 : n - 1], r, &re[k], &im[k]);
            convert(k);
        }
        return bad;
    }, n, 5e-3);
    if (call < 0 || chained < 0) return 1;
    std::printf("one %.2f polar %.2f chained %.2f\n", call, polar, chained);
    return 0;
}

int rate_only() {
    std::printf("rate %.3f\n", fma_rate());
    for (const Named &n : named_chains())
        if (n.r) std::printf("chain %s %ld %s\n", n.name, chain_flops(n.r), n.path);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--rate") == 0) return rate_only();
    if (argc > 3 && std::strcmp(argv[1], "--one") == 0) return one_only(argv[2], argv[3]);

    std::vector<Named> chains = named_chains();
    struct Figures {
        std::vector<double> rate, one, many, one_x, many_x, one_over_many;
    };
    std::vector<Figures> fig(chains.size());
    std::vector<std::vector<double>> sweeps;
    for (const Named &n : chains) sweeps.push_back(n.r ? sweep(n.r) : std::vector<double>{});
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < chains.size(); ++i) {
            if (!chains[i].r) continue;
            const double rate = fma_rate(), floor_ns = chain_flops(chains[i].r) / rate;
            const double one = route_ns(chains[i].r, sweeps[i], true), many = route_ns(chains[i].r, sweeps[i], false);
            Figures &f = fig[i];
            f.rate.push_back(rate), f.one.push_back(one), f.many.push_back(many);
            f.one_x.push_back(one / floor_ns), f.many_x.push_back(many / floor_ns);
            f.one_over_many.push_back(one / many);
        }
    }
    std::printf("floor: multiply-add rate %.1f flop/ns (%d chains of 256-bit FMAs), medians of %d rounds\n",
                median(fig[0].rate), kFmaChains, kRounds);
    for (std::size_t i = 0; i < chains.size(); ++i) {
        if (!chains[i].r) continue;
        const Figures &f = fig[i];
        const long ops = chain_flops(chains[i].r);
        std::printf("floor %-8s %4ld flop = %5.2f ns; one call per frequency %6.1f ns = %5.2f x floor; "
                    "batched %6.1f ns = %5.2f x floor (target <= 2.5); one / batched %4.2f\n",
                    chains[i].name, ops, ops / median(f.rate), median(f.one), median(f.one_x), median(f.many),
                    median(f.many_x), median(f.one_over_many));
    }
    if (argc > 1 && std::strcmp(argv[1], "--named") == 0) return 0;

    // Every data file's chain of two or more applied stages with an FIR.
    struct Chain {
        std::string what;
        Response *r;
        std::vector<double> w, ratio;
    };
    std::vector<Chain> all;
    reftest::for_each_epoch([&](const std::string &path, resp::Channel &ch) {
        Response *r = resp::build_response(ch, path, path);
        int applied = 0;
        if (!has_fir(r, &applied) || applied < 2) return;
        std::vector<double> w = sweep(r);
        if (route_ns(r, w, false) < 0) return;
        all.push_back({path.substr(path.rfind('/') + 1) + " " + resp::channel_code(ch), r, std::move(w), {}});
    });
    for (int round = 0; round < kRounds; ++round)
        for (Chain &c : all) c.ratio.push_back(route_ns(c.r, c.w, true, 1e-3) / route_ns(c.r, c.w, false, 1e-3));
    std::vector<std::pair<double, std::string>> worst;
    std::vector<double> ratios;
    for (const Chain &c : all) worst.push_back({median(c.ratio), c.what}), ratios.push_back(median(c.ratio));
    std::sort(worst.rbegin(), worst.rend());
    const long over = std::count_if(ratios.begin(), ratios.end(), [](double x) { return x > 1.5; });
    std::printf("floor: one call per frequency / batched on %zu data-file chains with an FIR: median %.2f, "
                "largest %.2f, %ld above 1.5 (target: none)\n",
                all.size(), median(ratios), worst.empty() ? NAN : worst[0].first, over);
    for (std::size_t k = 0; k < worst.size() && k < 5; ++k)
        std::printf("floor   %.2f  %s\n", worst[k].first, worst[k].second.c_str());
    return 0;
}
