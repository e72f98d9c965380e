// traces.hpp - recorded traces: every segment of every channel of a
// miniSEED file (libmseed), and traces written as miniSEED or SAC binary.
#pragma once

#include <string>
#include <vector>

#include "base/model.hpp"

namespace resp {

// One continuous segment of one channel: a gap or an overlap starts another.
struct Trace {
    std::string net, sta, loc, cha;
    Time start = 0;          // time of the first sample, seconds since 1970 (microseconds exact)
    double rate = 0;         // samples per second
    std::vector<double> samples;
    // The time of sample k.
    Time time_of(std::size_t k) const { return start + static_cast<double>(k) / rate; }
    // The time one sample past the last.
    Time end() const { return time_of(samples.size()); }
};

// Every segment of the miniSEED file at path, by channel code and time;
// samples of any numeric encoding as doubles.  Fails naming the file on
// what libmseed refuses, on text (ASCII) records and on a rate of 0.
std::vector<Trace> read_miniseed(const std::string &path);

// The traces as miniSEED 2 records of 4096 bytes, big-endian, float64 or
// float32 samples, into path (replaced whole, or left as it was on failure).
void write_miniseed(const std::string &path, const std::vector<Trace> &traces, bool float32);

// One trace as a SAC binary file (little-endian, evenly sampled), its
// dependent variable's kind (IDEP) from quantity: "displacement",
// "velocity", "acceleration", else unknown.
void write_sac(const std::string &path, const Trace &t, const std::string &quantity);

} // namespace resp
