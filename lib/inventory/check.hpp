// check.hpp - findings about one channel epoch (check.cpp).
#pragma once

#include <string>
#include <vector>

#include "records/records.hpp"

namespace resp {

enum class Severity { Note = 0, Warning = 1, Error = 2 };

struct Finding {
    int stage;          // the stage's sequence number; 0 for the whole channel
    Severity severity;
    const char *code;   // stable short code ("a0", "unit-chain", ...)
    std::string text;   // a sentence with the figures (the stage is not repeated in it)
};

// The findings of a finished channel and the response built from it, in
// stage order, channel-wide ones last.
std::vector<Finding> check_channel(const Channel &c, const Response &r);

const char *severity_name(Severity s);

// The sample rate of the channel's output (Hz): the last digital stage's
// input rate over its decimation; else the channel's own stated rate; 0
// when neither is given.
double output_rate(const Channel &c);

} // namespace resp
