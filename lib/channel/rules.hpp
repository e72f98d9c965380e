// rules.hpp - the rules that span a channel's stages (rules.cpp).
#pragma once

#include "base/model.hpp"

namespace resp {

// The rules that span a channel's stages, applied once to the channel a
// reader converts, whatever its format (rules.cpp): gain-only stages,
// sample rates, FIR midpoints, the channel's units.  Fails for a stage
// whose value needs a sample rate that no stage gives.  The gains are
// decided when the channel's evaluation is prepared (eval/gains.hpp).
void finish_channel(Channel &c);

// The midpoint of an FIR whose file states none, its sample rate and
// correction settled: the centre tap of taps without feedback that read the
// same from both ends, else the correction times the rate.
double default_midpoint(const Stage &s);

} // namespace resp
