// check.hpp - findings about one channel epoch, and about the epochs of one
// channel code (check.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "readers/reader.hpp"
#include "records/records.hpp"

namespace resp {

enum class Severity { Note = 0, Warning = 1, Error = 2 };

struct Finding {
    int stage;          // the stage's sequence number; 0 for the whole channel
    Severity severity;
    const char *code;   // stable short code ("a0", "unit-chain", ...)
    std::string text;   // a sentence with the figures (the stage is not repeated in it)
};

// The limits of the check, each a relative difference (|x / y - 1|) unless
// said otherwise; every finding that compares takes its limit from here.
struct CheckLimits {
    double a0 = 0.005;           // a0, gain-frequency
    double fir_sum_note = 1e-3;  // fir-sum: |sum - 1| above it a note,
    double fir_sum_warning = 0.02;  //        above it a warning
    double sensitivity = 0.01;   // gain-product, sensitivity
    double rate = 1e-9;          // rate-chain, channel-rate
    double delay = 1e-9;         // delay: |delay - correction| over the larger of the two
};
inline constexpr CheckLimits kCheckLimits{};

// Every code the check gives, with its severity and when it is given, as
// docs/checks.md tables them (a test compares the two).
struct CheckCode {
    const char *code;
    const char *severity;  // "error", "warning", "note", or two of them ("note, warning")
    const char *when;
};
extern const CheckCode kCheckCodes[];
extern const std::size_t kCheckCodeCount;

// The findings of a finished channel and the response built from it, in
// stage order, channel-wide ones last.
std::vector<Finding> check_channel(const Channel &c, const Response &r);

// The findings about several epochs of one channel code among epochs
// (overlapping epochs), one per code, in the order of the codes' first
// epochs.  O(n log n).
std::vector<Finding> check_epochs(const std::vector<Candidate> &epochs);

const char *severity_name(Severity s);

// The sample rate of the channel's output (Hz): the last digital stage's
// input rate over its decimation; else the channel's own stated rate; 0
// when neither is given.
double output_rate(const Channel &c);

} // namespace resp
