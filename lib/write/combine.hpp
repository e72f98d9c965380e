// combine.hpp - a channel's stated sensitivity restated from its response,
// and one channel made of a sensor's response and a datalogger's, as
// operators build channels from the Nominal Response Library (combine.cpp;
// docs/resp-writer.md).
#pragma once

#include <string>

#include "base/model.hpp"

namespace resp {

// The magnitude of the whole response of a finished channel at f (Hz), as
// the evaluator gives it: the channel's records built and evaluated at
// (f * 2) * pi.  Fails where the response has no value at f.
double response_magnitude(const Channel &c, double f);

// The stated sensitivity of a finished channel restated as the magnitude of
// its response at f (Hz), its frequency then f; the channel's gain rules
// take f as their reference frequency, so the magnitude is the one the
// restated channel evaluates to.
void restate_sensitivity(Channel &c, double f);
// At its stated sensitivity's frequency; fails for a channel without one.
void restate_sensitivity(Channel &c);

// What a combined channel is given: its code, its epoch, and the frequency
// of its stated sensitivity (NaN: the default, combine_frequency).
struct CombineRequest {
    std::string net, sta, loc, cha;
    Time start = kNoStart, end = kOpenEnd;
    double sensitivity_frequency = kUnstated;
};

// One finished channel of a sensor's stages and then a datalogger's
// (both finished channels), renumbered from 1, with the code and epoch
// asked for and its sensitivity restated at the frequency asked for.  Left
// out: the datalogger's placeholder for a sensor (a first stage of poles
// and zeros with none of either, A0 1 and a gain of 1 or none), and the
// sensor's placeholder for a datalogger (digital stages after its analog
// ones that scale by exactly 1: one tap of 1 and a gain of 1 or none).  A
// stage whose stated gain the gain rules would apply otherwise under the
// combined channel's reference frequency than under its source's has that
// gain restated so that its value is its source's: the combined response
// is the product of its sources' stages.  Fails when the sensor ends in
// another digital stage, or when the sensor's output units are not the
// datalogger's input units.
Channel combine_channels(const Channel &sensor, const Channel &datalogger, const CombineRequest &request);

// The default frequency of a combined channel's sensitivity: the sensor's
// stated sensitivity frequency fs (without one, its first stated stage
// gain's) where the datalogger's response is within 1 % of its response at
// its own stated sensitivity frequency fd; else fd where the sensor's
// response there is within 1 % of its response at fs; else fs.  A datalogger that states no
// sensitivity: the sensor's frequency where it lies below a quarter of the
// datalogger's output sample rate (or that rate is unknown).
double combine_frequency(const Channel &sensor, const Channel &datalogger);

} // namespace resp
