// The arena that holds a response's records, and what a build asks of it:
// one block of exactly what the records and the prepared evaluation data
// took in a measuring arena, and prepared data that reads the records'
// arrays in place giving the bits that data of its own gives.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eval/eval.hpp"
#include "helpers.hpp"
#include "channel/rules.hpp"
#include "load/load.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"
#include "ref_util.hpp"
#include "response.h"

namespace {

using resp::Kind;
using resp::Stage;

// The arena gets exactly 24 + 4 + 6 = 34 bytes, the texts counted with their NULs. Asking for a
// text before the doubles is deliberate: laid out in order of request, the doubles would need
// padding after "abc" and the sum would no longer fit.
TEST(Arena, TextsAndObjectsShareABlockWithoutOverlapOrPadding) {
    resp::Arena a(3 * sizeof(double) + 4 + 6);
    char *t1 = a.str("abc");
    double *d = a.alloc<double>(3);
    char *t2 = a.str("hello");
    EXPECT_EQ(a.blocks(), 1u);
    EXPECT_EQ(a.used(), 3 * sizeof(double) + 4 + 6);
    EXPECT_EQ(a.unused(), 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d) % alignof(double), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d[i], 0.0);  // zeroed
    // Written after both texts are stored, so an overlap would show as a damaged string below.
    d[0] = d[1] = d[2] = -1.0;
    EXPECT_STREQ(t1, "abc");
    EXPECT_STREQ(t2, "hello");
    auto in = [](const void *p, const void *lo, std::size_t n) {
        return static_cast<const char *>(p) >= static_cast<const char *>(lo) &&
               static_cast<const char *>(p) < static_cast<const char *>(lo) + n;
    };
    EXPECT_FALSE(in(t1, d, 3 * sizeof(double)) || in(t2, d, 3 * sizeof(double)) || in(t2, t1, 4));
}

// Two 8-byte integers fill the 16 bytes, so even the 2-byte text needs a new block. The sum of x
// checked at the end shows that growing left the earlier data in place.
TEST(Arena, WhatDoesNotFitGoesToAnotherBlock) {
    resp::Arena a(16);
    std::int64_t *x = a.alloc<std::int64_t>(2);
    x[0] = x[1] = 7;
    char *t = a.str("x");  // the first block is full
    EXPECT_EQ(a.blocks(), 2u);
    EXPECT_STREQ(t, "x");
    double *big = a.alloc<double>(1000);  // larger than any block so far
    EXPECT_EQ(a.blocks(), 3u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(big[i], 0.0);
    EXPECT_EQ(x[0] + x[1], 14);
    EXPECT_EQ(a.used(), 16u + 2 + 8000);
    EXPECT_GT(a.reserved(), a.used());
    EXPECT_EQ(a.alloc<double>(0), nullptr);
}

// The requests of a build, larger in all than a measuring arena's first
// block: objects, texts and arrays, some larger than that block alone.
// Each piece handed out is checked to be zeroed, then written over.
bool serve_requests(resp::Arena &a) {
    bool zeroed = true;
    auto fill = [&](auto *p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) zeroed = zeroed && p[i] == 0, p[i] = 3;
    };
    for (int round = 0; round < 3; ++round) {
        fill(a.alloc<std::int64_t>(1), 1);
        a.str("a text of the response");
        for (std::size_t n : {7, 10000, 3, 30000, 1}) fill(a.alloc<double>(n), n);
        fill(a.alloc<int>(2), 2);
        a.str("");
    }
    return zeroed;
}

TEST(Arena, AMeasuringArenaLearnsTheBlockThatHoldsTheSameRequestsExactly) {
    const std::size_t asked = 3 * (sizeof(std::int64_t) + 23 + 40011 * sizeof(double) + 2 * sizeof(int) + 1);
    for (int run = 0; run < 2; ++run) {  // the second on memory the first wrote over and gave back
        resp::Arena m{resp::Arena::Measuring{}};
        EXPECT_TRUE(m.measures());
        EXPECT_TRUE(serve_requests(m)) << "run " << run;
        EXPECT_GT(m.blocks(), 1u);
        EXPECT_EQ(m.used(), asked) << "run " << run;
    }
    resp::Arena a(asked);
    EXPECT_FALSE(a.measures());
    EXPECT_TRUE(serve_requests(a));
    EXPECT_EQ(a.blocks(), 1u);
    EXPECT_EQ(a.unused(), 0u);
}

// The arena of a built channel: one block, nothing of it left over.
void expect_exact(const std::string &what, const resp::Channel &c) {
    const std::unique_ptr<resp::Built> b = resp::build_owned(c, what, what);
    // Both checks are needed: a size worked out too small shows up as a second block, one too
    // large as unused bytes.
    EXPECT_EQ(b->arena.blocks(), 1u) << what;
    EXPECT_EQ(b->arena.unused(), 0u) << what << ": " << b->arena.used() << " bytes used";
}

// Every stage made here has sequence 2, even several in one channel. A rate of 0 stands for a
// stage without one.
Stage fir(std::vector<double> num, double midpoint, double rate, std::vector<double> den = {}) {
    Stage s;
    s.kind = Kind::FIR;
    s.sequence = 2;
    s.num = std::move(num);
    s.den = std::move(den);
    s.midpoint = midpoint;
    s.samplerate = rate;
    return s;
}

// Symmetric taps of length n (a batch member when the channel has others).
std::vector<double> symmetric(int n) {
    std::vector<double> b(n);
    // Both ends of a pair use the same min, so they are equal to the last bit. n = 5 gives 1, 1/2,
    // 1/3, 1/2, 1.
    for (int k = 0; k < n; ++k) b[k] = b[n - 1 - k] = 1.0 / (1 + std::min(k, n - 1 - k));
    return b;
}

// Flat amplitudes and phases, since mostly the number and order of the frequencies matter here. f
// is kept in the caller's order, and an empty f gives empty arrays throughout.
Stage table(Kind kind, std::vector<double> f) {
    Stage s;
    s.kind = kind;
    s.sequence = 3;
    s.freqs = f;
    s.amps.assign(f.size(), 2.0);
    s.phases.assign(f.size(), 10.0);
    s.amp_errors = s.phases;
    return s;
}

resp::Channel channel(std::vector<Stage> stages, const char *insname = "bench") {
    resp::Channel c;
    c.insname = insname;
    c.stages = std::move(stages);
    for (Stage &s : c.stages) s.input_units = "M/S", s.output_units = "COUNTS";
    // Has to follow the move of the stages into c, because it sets the gain fields of the stages
    // it finds there. These channels skip finish_channel.
    as_written(c);
    return c;
}

TEST(BuiltArena, EveryKindOfPreparedDataFitsTheBlockExactly) {
    Stage paz;
    paz.poles = {{-1, 1}, {-1, -1}, {-3, 0}};
    paz.zeros = {{0, 0}};
    Stage iir = paz;
    iir.kind = Kind::IIR;
    iir.samplerate = 100;
    Stage poly;
    poly.kind = Kind::POLYNOMIAL;
    poly.coefficients = {1, 2, 3};
    const std::vector<double> asym = {0.5, 0.25, 0.125, 0.0625, 0.03125, 0.015625, 0.0078125};
    expect_exact("nothing", channel({}, ""));
    expect_exact("one PAZ", channel({paz}));
    expect_exact("PAZ, IIR, polynomial", channel({paz, iir, poly}));
    expect_exact("general FIRs", channel({fir(asym, 1.5, 40), fir({1.0, 0.5}, 0, 40, {1.0, -0.5, 0.1}),
                                          fir({}, 0, 40), fir(std::vector<double>(12, 0.1), 0, 40)}));
    expect_exact("FIRs without a rate", channel({fir(asym, 1.5, 0), fir(symmetric(9), 4, 0), fir({2.0}, 0, 0)}));
    expect_exact("one symmetric FIR", channel({fir(symmetric(31), 15, 100)}));
    expect_exact("two symmetric FIRs", channel({fir(symmetric(64), 31.5, 100), fir(symmetric(13), 6, 50)}));
    std::vector<Stage> five;
    for (int n : {64, 9, 72, 20, 33}) five.push_back(fir(symmetric(n), (n - 1) / 2.0, 100));
    five.push_back(fir({1.0}, 0, 20));
    expect_exact("five symmetric FIRs and a one-tap one", channel(five));
    expect_exact("tables", channel({table(Kind::FAP, {0.1, 1, 10}), table(Kind::FAP, {10, 1, 0.1, 0.01}),
                                    table(Kind::FAP2, {5}), table(Kind::FAP2, {3, 2, 1}), table(Kind::FAP, {})}));
    expect_exact("a table out of order", channel({table(Kind::FAP, {1, 3, 2})}));
    // Larger than a measuring arena's first block, in records and in prepared data.
    std::vector<double> rows(6000), taps(20000, 0.5);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = 1000.0 - 0.1 * static_cast<double>(i);
    taps[0] = 1;
    expect_exact("a long FIR and a long table", channel({paz, fir(taps, 10, 100), fir(symmetric(9001), 4500, 100),
                                                         fir(symmetric(8000), 3999.5, 50), table(Kind::FAP2, rows)}));
}

TEST(BuiltArena, EveryDataFileEpochFitsTheBlockExactly) {
    int epochs = 0;
    reftest::for_each_epoch([&](const std::string &path, resp::Channel &ch) {
        expect_exact(path + " " + resp::channel_code(ch) + " " + resp::format_time(ch.start), ch);
        ++epochs;
    });
    // With no data files the callback would not run and the test would pass without checking
    // anything; this floor makes that a failure.
    EXPECT_GE(epochs, 60);
}

// Stricter than ==, since 0.0 and -0.0 differ here, but any two NaNs count as equal whatever their
// bits.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

// Each group that is no batch member, evaluated with its prepared data
// (which reads the records' coefficient and table arrays in place) and
// with data of its own made at the call from a copy of its parameters
// without it: the same bits, or the same failure.
int compare_in_place(const std::string &what, Response *r, const std::vector<double> &hz) {
    int bad = 0;
    for (int i = 0; i < r->ngroups; ++i) {
        const Response_group &g = r->groups[i];
        // Without prepared data there is nothing to compare, and a batch member is left out.
        if (!g.parameters || !g.parameters->prep || g.parameters->prep->batch) continue;
        // prep is cleared on a copy, so the response keeps its own for the next frequency and
        // group.
        Arr own = *g.parameters;
        own.prep = nullptr;
        Response_group copy = g;
        copy.parameters = &own;
        for (double f : hz) {
            const double w = 2 * 3.141592653589793 * f;
            double re1 = 7, im1 = 7, re2 = 7, im2 = 7;
            const int rc1 = eval_response_group(w, const_cast<Response_group *>(&g), &re1, &im1);
            // Emptying the log here keeps the first call's messages out of log2.
            const std::string log1 = take_log();
            const int rc2 = eval_response_group(w, &copy, &re2, &im2);
            const std::string log2 = take_log();
            // After a failure only the codes and logs are compared; the numbers count only when
            // both calls succeed.
            const bool ok = rc1 == rc2 && (rc1 != RESPONSE_OK ? log1 == log2 : same_bits(re1, re2) && same_bits(im1, im2));
            // Every mismatch is counted, but only the first in a response is printed.
            if (!ok && bad++ == 0)
                ADD_FAILURE() << what << " stage " << g.sequence << " at " << f << " Hz: " << re1 << " " << im1 << " "
                              << log1 << " against " << re2 << " " << im2 << " " << log2;
        }
    }
    return bad;
}

TEST(BuiltArena, ArraysReadInPlaceGiveTheBitsOfDataOfItsOwn) {
    // Includes 0 and values outside the tables' 0.01 to 100 Hz, as well as some above 20 Hz, half
    // the rate of the 40 Hz filters.
    const std::vector<double> hz = {0, 1e-3, 0.05, 0.3, 1, 2.5, 7.77, 19.9, 45, 1e3};
    const std::vector<double> asym = {0.5, 0.25, 0.125, 0.0625, 0.03125, 0.015625, 0.0078125};
    resp::Channel c = channel({fir(asym, 1.5, 40), fir({1.0, 0.5}, 0.5, 40, {1.0, -0.5, 0.1}), fir({}, 0, 40),
                               fir(std::vector<double>(12, 0.1), 2, 40), fir({2.0}, 0, 0),
                               table(Kind::FAP, {0.01, 0.1, 1, 10, 100}), table(Kind::FAP2, {100, 10, 1, 0.1, 0.01}),
                               table(Kind::FAP, {1, 3, 2})});
    // Stage 5 is the first FAP table, so a stage added before it would shift this index. The five
    // phases match its five frequencies; 170 to -170 is a step of 20 degrees once unwrapped.
    c.stages[5].phases = {10, 170, -170, 20, 5};  // unwrapped across 180
    EXPECT_EQ(compare_in_place("hand-made", resp::build_response(c, "in place", "in place"), hz), 0);
    int bad = 0;
    reftest::for_each_epoch([&](const std::string &path, resp::Channel &ch) {
        // Summed rather than asserted per epoch, so one run reports every channel that differs.
        bad += compare_in_place(path + " " + resp::channel_code(ch), resp::build_response(ch, path, path), hz);
    });
    EXPECT_EQ(bad, 0);
}

} // namespace
