// gains.cpp - the gain rules: which of a stage's stated values hold, and the
// A0 and gain evaluation uses (docs/gain-rules.md).
//
// The records keep every value as the file gives it; only the A0 and gain
// decided here (Arr.a0, Arr.scale) differ from them.  A stage's value is
// a0 * scale * P(f), P its transfer function without A0 or gain, taps as
// written.
#include <cmath>
#include <cstddef>
#include <iterator>

#include "eval/eval.hpp"
#include "eval/gains.hpp"

namespace resp {
namespace {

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

// Whether the file gives every tap of an FIR without a denominator.
bool taps_in_full(const Stage &s) {
    return s.kind == Kind::FIR && s.symmetry == Symmetry::None && s.den.empty() && !s.num.empty();
}

// What the field's rules make of one stage: the rule, the G at fg it
// starts from, and for TapSum the sum of the taps.
struct Choice {
    GainRule rule = GainRule::AsWritten;
    double G = 1, fg = 0, taps = 0;
};

// A pole-zero stage (analog or digital), an FIR or a coefficient stage with
// denominators that states a gain G at fg is normalized to G at fg when fg,
// or a pole-zero stage's A0 frequency, differs from the reference frequency
// fs (exactly).  Otherwise an FIR given in full whose taps sum more than
// 2 % off 1 (a sum that is not finite counts as off) has its taps divided
// by their sum.  Tables, polynomials and stages without a stated gain keep
// their values.  A channel whose only stage states no gain takes the
// stated sensitivity as that stage's gain, at the sensitivity's frequency,
// but for a SAC PZ block, whose CONSTANT already holds the whole gain.
Choice choose(const Channel &c, const Stage &s, double fs) {
    Choice k{GainRule::AsWritten, s.gain, s.gain_frequency, 0};
    if (c.gain_rules == GainRules::AsWritten) return k;
    bool stated = s.has_gain;
    if (c.stages.size() == 1 && !s.has_gain && c.has_sensitivity && !c.gains_in_constant) {
        k.G = c.sensitivity;
        k.fg = c.sensitivity_frequency;
        stated = true;
    }
    const bool pz = s.kind == Kind::PAZ || s.kind == Kind::IIR;
    if (stated && (pz || s.kind == Kind::FIR) && (k.fg != fs || (pz && s.frequency != fs))) {
        k.rule = GainRule::AtGain;
    } else if (taps_in_full(s)) {
        for (double h : s.num) k.taps += h;
        if (!(std::fabs(k.taps - 1.0) <= 0.02)) k.rule = GainRule::TapSum;
    }
    return k;
}

} // namespace

// A rule normalizes the stage with A0 = 1 / d: d is |P(fg)| (the
// evaluator's own kernel at fg) or the tap sum.  Where that A0, or A0 G,
// would not be finite (d 0, a zero of P at fg), the rule is vetoed and the
// file's values stay: no finite response becomes infinite or NaN.
void prepare_gains(const Channel &c, Response &r) {
    const double fs = reference_frequency(c);
    for (std::size_t i = 0; i < c.stages.size() && i < static_cast<std::size_t>(r.ngroups); ++i) {
        const Stage &s = c.stages[i];
        const Response_group &g = r.groups[i];
        Arr &a = *g.parameters;
        const double file_a0 = s.kind == Kind::PAZ || s.kind == Kind::IIR ? s.normalization : 1.0;
        const Choice k = choose(c, s, fs);
        a.gain_rule = static_cast<int>(k.rule);
        a.eval_gain_frequency = k.fg;
        a.scale = k.G;
        a.a0 = file_a0;
        a.rule_vetoed = 0;
        if (k.rule != GainRule::AsWritten) {
            const double d = k.rule == GainRule::AtGain ? stage_magnitude(g, k.fg) : k.taps;
            const double a0 = 1.0 / d;
            if (std::isfinite(d) && d != 0 && std::isfinite(a0) && std::isfinite(a0 * k.G))
                a.a0 = a0;
            else
                a.rule_vetoed = 1;
        }
        const double before = file_a0 * s.gain;
        a.factor = before != 0 && std::isfinite(before) ? (a.a0 * a.scale) / before : 1.0;
    }
}

const char *gain_rule_name(GainRule r) {
    static constexpr const char *names[] = {"as written", "at gain frequency", "tap sum"};
    static_assert(std::size(names) == static_cast<std::size_t>(GainRule::TapSum) + 1);
    return enum_name(names, r);
}

} // namespace resp
