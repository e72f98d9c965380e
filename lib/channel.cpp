// channel.cpp - the rules that span a channel's stages.
//
// Every reader hands over its stages as the file gives them; the rules here
// run once, on every channel a reader converts, so that a channel means the
// same whatever format it came in.
#include <cmath>
#include <cstddef>

#include "model.hpp"

namespace resp {
namespace {

// ---------------------------------------------------------------- gains

// The reference frequency of a channel: its stated sensitivity's frequency;
// without one, the frequency of the last stated stage gain that is not 0 Hz;
// without that, 0.
double reference_frequency(const Channel &c) {
    if (c.has_sensitivity) return c.sensitivity_frequency;
    double fs = 0;
    for (const Stage &s : c.stages)
        if (s.has_gain && s.gain_frequency != 0) fs = s.gain_frequency;
    return fs;
}

// Whether an FIR given in full has taps whose sum is more than 2 % off 1
// (a sum that is not finite counts as off).
bool taps_off_unity(const Stage &s) {
    if (s.kind != Kind::FIR || s.symmetry != Symmetry::None || !s.den.empty() || s.num.empty()) return false;
    double sum = 0;
    for (double h : s.num) sum += h;
    return !(std::fabs(sum - 1.0) <= 0.02);
}

// Which gain rule each stage takes (the factors themselves are computed
// when the records are built, from the evaluator's own kernels).
//
// A pole-zero stage (analog or digital), an FIR or a coefficient stage with
// denominators that states a gain G at fg is evaluated as G P(f) / |P(fg)|
// when fg, or a pole-zero stage's A0 frequency, differs from the reference
// frequency (exactly): the file's A0 is then not used.  Otherwise A0 and G
// are used as written.  An FIR given in full whose taps sum more than 2 %
// off 1 has its taps divided by their sum first (which the G / |P(fg)| form
// already includes).  Tables, polynomials and stages without a stated gain
// keep their values.  A channel whose only stage states no gain takes the
// stated sensitivity as that stage's gain, at the sensitivity's frequency.
void apply_gain_rules(Channel &c) {
    const double fs = reference_frequency(c);
    const bool lone = c.stages.size() == 1 && !c.stages[0].has_gain && c.has_sensitivity;
    for (Stage &s : c.stages) {
        s.eval_gain = s.gain;
        s.eval_gain_frequency = s.gain_frequency;
        s.gain_rule = GainRule::AsWritten;
        bool stated = s.has_gain;
        if (lone) {
            s.eval_gain = c.sensitivity;
            s.eval_gain_frequency = c.sensitivity_frequency;
            stated = true;
        }
        const double fg = s.eval_gain_frequency;
        const bool pz = s.kind == Kind::PAZ || s.kind == Kind::IIR;
        const bool rescalable = pz || s.kind == Kind::FIR;
        if (stated && rescalable && (fg != fs || (pz && s.frequency != fs))) {
            s.gain_rule = GainRule::AtGain;
        } else if (taps_off_unity(s)) {
            s.gain_rule = GainRule::TapSum;
        }
    }
}

} // namespace

void finish_channel(Channel &c) { apply_gain_rules(c); }

} // namespace resp
