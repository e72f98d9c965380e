// gains.hpp - which gain rule each stage of a channel takes, and the A0 and
// gain evaluation then uses (gains.cpp; docs/gain-rules.md).
#pragma once

#include "base/model.hpp"
#include "records/records.hpp"

namespace resp {

// The rule that chose a stage's A0 and gain (Arr.gain_rule), with G its
// gain at fg (the stated gain, or the sensitivity for a lone stage without
// one) and P the stage without A0 or gain:
//   AsWritten  A0 and G as the file gives them: A0 G P(f);
//   AtGain     the magnitude at fg is G: G P(f) / |P(fg)|, A0 1 / |P(fg)|;
//   TapSum     an FIR given in full whose taps sum far from 1: A0 1 / sum.
enum class GainRule { AsWritten = 0, AtGain = 1, TapSum = 2 };
// The frequency at which a channel's gains are referenced: its stated
// sensitivity's frequency; without one, the frequency of the last stated
// stage gain that is not 0 Hz; without that, 0.
double reference_frequency(const Channel &c);

// What the rules choose for stage s as a stage of c (before any veto):
// the rule, and the gain G at fg it starts from.  For a writer whose format
// is read with other rules than the channel asks for.
struct GainChoice {
    GainRule rule;
    double gain, frequency;
};
GainChoice gain_choice(const Channel &c, const Stage &s, GainRules rules);

// "as written", "at gain frequency", "tap sum".
const char *gain_rule_name(GainRule r);

// Every group's A0, gain, rule and factor (Arr) from the channel c its
// records were built from, one group per stage in order.  The groups'
// evaluation data must be prepared: a rule measures the stage with the
// evaluator's own kernel.
void prepare_gains(const Channel &c, Response &r);

} // namespace resp
