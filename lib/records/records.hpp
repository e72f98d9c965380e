// records.hpp - the C records of one response (response.h), built from a
// finished Channel in an arena (build.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/model.hpp"
#include "response.h"

namespace resp {

// ---------------------------------------------------------------- records

// Bump allocator for the records and arrays of one response.  Memory is
// zeroed; only trivially destructible types live here.  Aligned objects are
// taken from the front of a block and texts from its back, so texts leave
// no alignment padding among the records: a block sized to the sum of what
// is asked for (first_block) holds it exactly.  What does not fit goes to
// a further block.
//
// A measuring arena serves the same requests, in blocks that grow, to learn
// their sum: a build run against it, then against an arena whose first
// block is its used(), fills that block exactly.  What a build writes into
// a measuring arena is never read after the build, so a step that only
// computes values from what the build wrote and allocates nothing may leave
// itself out when measures() is true.
class Arena {
public:
    explicit Arena(std::size_t first_block) : first_(first_block) {}
    struct Measuring {};
    explicit Arena(Measuring);
    ~Arena();
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;

    void *raw(std::size_t bytes, std::size_t align);
    template <class T> T *alloc(std::size_t n) {
        static_assert(std::is_trivially_destructible_v<T>);
        if (n == 0) return nullptr;
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        return static_cast<T *>(raw(n * sizeof(T), alignof(T)));
    }
    char *str(std::string_view s);

    // Bytes of the blocks obtained, in full (their headers and unused parts
    // too), and of what was handed out of them (alignment padding included).
    std::size_t reserved() const { return reserved_; }
    std::size_t used() const { return used_; }
    std::size_t blocks() const { return count_; }
    // What the blocks hold beyond their headers and what was handed out.
    std::size_t unused() const { return reserved_ - used_ - count_ * sizeof(Block); }
    bool measures() const { return measures_; }

private:
    struct Block {
        Block *next;        // the block obtained before it
        std::size_t size;   // bytes after the header
    };
    void grow(std::size_t bytes);

    Block *last_ = nullptr;
    std::byte *cur_ = nullptr, *end_ = nullptr;  // the free part of the last block
    std::size_t first_, reserved_ = 0, used_ = 0;
    std::uint32_t count_ = 0;
    bool measures_ = false;
};

struct EvalPrep;  // the evaluator's data of a group, filled after the records

} // namespace resp

// The library's own parameters of a group (Response_group.parameters): what
// the records have no field for.  Lives in the response's arena.
struct Arr {
    int kind;                  // resp::Kind, including POLYNOMIAL
    double gain;               // stage gain
    double gain_frequency;     // its frequency (Hz)
    const char *input_units;   // as written in the file
    const char *output_units;
    int transfer_hz;           // PAZ: poles and zeros in Hz, s = i f
    double samplerate;         // FIR, IIR: input sample rate (Hz)
    double delay;              // estimated delay (s)
    double correction;         // correction applied (s)
    int has_gain;              // the file stated the stage gain
    // Set when evaluation is prepared (eval/gains.cpp): the stage's value is
    // a0 * scale * P(f), P its transfer function without A0 or gain.
    int gain_rule;             // resp::GainRule that chose a0 and scale
    int rule_vetoed;           // that rule would divide by 0 or a value that is not finite: the file's A0
    double eval_gain_frequency;  // fg, at which scale holds (Hz)
    double a0;                 // the A0 evaluation uses: the file's (1 without one), or the rule's
    double scale;              // the gain evaluation uses, G: the stated gain (1 when none is stated),
                               // or the sensitivity for a lone stage without one
    double factor;             // a0 * scale over the file's A0 * gain: what the gain rule changed (1: nothing)
    int ncoefficients;         // POLYNOMIAL
    const double *coefficients;
    const resp::EvalPrep *prep; // evaluation data, or null
};

namespace resp {

// How many values an FIR's numerator and denominator arrays hold: their
// own counts at least, more (zeros past the values) where a reader of the
// records reads them in whole steps.  build_records' caller says how many.
struct FirCapacity {
    std::size_t num, den;
};
using FirCapacityOf = FirCapacity (*)(const Stage &s);

// Build the records of one channel in a: the Response, its groups, their
// parameter records and Arr with their arrays and texts (every Arr.prep
// null); the arrays of FIR stage s hold fir_capacity(s) values.  name is
// what the caller passed, path what was opened.
Response *build_records(Arena &a, const Channel &c, const std::string &name, const std::string &path,
                        FirCapacityOf fir_capacity);

} // namespace resp
