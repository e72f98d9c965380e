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

} // namespace resp
