// rules.cpp - the rules that span a channel's stages.
//
// Every reader hands over its stages as the file gives them; the rules here
// run once, on every channel a reader converts or lists, so that a channel
// means the same whatever format it came in and whether it is loaded or
// listed.  A listed stage holds the lengths of its value lists, not the
// values (Stage::lists_left_out): every rule but one decides on lengths
// alone; the FIR midpoint needs the taps, and stays 0 for a listed stage.
// The gain rules need the evaluator and run when the records are prepared
// (eval/gains.cpp).
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "channel/rules.hpp"

namespace resp {
namespace {

bool digital(const Stage &s) { return s.kind == Kind::FIR || s.kind == Kind::IIR; }

// Whether a digital stage's value depends on its sample rate: not for a
// one-tap FIR at midpoint 0, which is its tap at every frequency.
bool needs_rate(const Stage &s) {
    if (s.kind == Kind::IIR) return true;
    if (s.kind != Kind::FIR) return false;
    const ListLengths n = s.lengths();
    return n.num > 1 || n.den != 0 || (s.has_midpoint && s.midpoint != 0);
}

// ---------------------------------------------------------------- stages

// A stage that only scales: a one-tap FIR [1] when it carries a decimation
// (so that its rate and decimation stay in the chain), else a PAZ with no
// roots, normalized where its gain is stated.
void shape_gain_only_stages(Channel &c) {
    for (Stage &s : c.stages) {
        if (!s.gain_only) continue;
        if (s.decimation.present) {
            s.kind = Kind::FIR;
            s.num = {1.0};
            s.num_errors = {0.0};
            s.lists_left_out = false;  // the one tap is held
            s.symmetry = Symmetry::None;
        } else {
            s.kind = Kind::PAZ;
            s.normalization = 1.0;
            s.frequency = s.gain_frequency;
        }
    }
}

// ---------------------------------------------------------------- rates

// A digital stage takes its input sample rate from its own decimation; where
// that gives none (or 0), from the output rate of the stages before it, else
// from the input rate of the stages after it.  Every decimation that gives a
// rate speaks for the chain, in whatever stage it stands; an analog stage
// takes none of it for itself.  A stage whose value does not depend on its
// rate may stay without one.
void infer_sample_rates(Channel &c) {
    std::vector<Stage> &st = c.stages;
    const std::size_t n = st.size();
    auto in_chain = [](const Stage &s) { return digital(s) || s.decimation.present; };
    // A rate derived through extreme factors that leaves the doubles is none.
    auto usable = [](double r) { return std::isfinite(r) && r > 0 ? r : 0.0; };
    std::vector<double> in(n, 0.0);  // input rate of each stage; 0 unknown
    for (std::size_t i = 0; i < n; ++i) in[i] = usable(st[i].decimation.rate);
    double out = 0;  // output rate of the stages so far
    for (std::size_t i = 0; i < n; ++i) {
        if (!in_chain(st[i])) continue;
        if (in[i] == 0) in[i] = out;
        out = usable(in[i] / st[i].decimation.factor);
    }
    double next = 0;  // input rate of the stages after
    for (std::size_t i = n; i-- > 0;) {
        if (!in_chain(st[i])) continue;
        if (in[i] == 0) in[i] = usable(next * st[i].decimation.factor);
        next = in[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
        Stage &s = st[i];
        if (!digital(s)) continue;
        const Decimation &d = s.decimation;
        s.samplerate = in[i];
        s.dec_factor = d.factor;
        s.dec_offset = d.offset;
        s.delay = d.delay;
        s.correction = d.correction;
        if (s.samplerate == 0 && needs_rate(s))
            fail(stage_where(c, i) + ": digital stage without a sample rate: " +
                 (d.has_rate ? "its decimation gives an input sample rate of 0"
                             : "the stage gives no input sample rate") +
                 ", and no neighbouring stage gives one");
    }
}

// An FIR without a stated midpoint: a filter without feedback whose taps are
// symmetric has linear phase about its centre tap; any other is referenced
// to the correction the file says was applied.  A listed stage has no taps
// to tell: its midpoint stays 0.
void default_midpoints(Channel &c) {
    for (Stage &s : c.stages) {
        if (s.kind != Kind::FIR || s.has_midpoint || s.lists_left_out) continue;
        if (!s.num.empty() && s.den.empty() && exactly_symmetric(s.num))
            s.midpoint = (static_cast<double>(s.num.size()) - 1) / 2;
        else
            s.midpoint = s.correction * s.samplerate;
    }
}

// The channel's units, where no stated sensitivity gives them: the input
// units of its first stage that names them, the output units of its last,
// each with that stage's description of them.
void channel_units(Channel &c) {
    if (c.input_units.empty())
        for (const Stage &s : c.stages)
            if (!s.input_units.empty()) {
                c.input_units = s.input_units;
                if (c.input_units_description.empty()) c.input_units_description = s.input_units_description;
                break;
            }
    if (c.output_units.empty())
        for (auto it = c.stages.rbegin(); it != c.stages.rend(); ++it)
            if (!it->output_units.empty()) {
                c.output_units = it->output_units;
                if (c.output_units_description.empty()) c.output_units_description = it->output_units_description;
                break;
            }
}

} // namespace

namespace {

// Every list of every stage within the limits of the records.
void check_sizes(const Channel &c) {
    if (c.stages.size() > kMaxChannelStages)
        fail(Code::Limit, stage_where(c, kMaxChannelStages) + ": more than " + std::to_string(kMaxChannelStages) +
             " stages in one channel");
    for (std::size_t i = 0; i < c.stages.size(); ++i) {
        const ListLengths n = c.stages[i].lengths();
        const struct {
            const char *what;
            std::size_t n;
        } lists[] = {{"poles", n.poles},  {"zeros", n.zeros},       {"numerator coefficients", n.num},
                     {"denominator coefficients", n.den}, {"rows", n.rows},
                     {"polynomial coefficients", n.coefficients}};
        for (const auto &l : lists)
            if (l.n > kMaxStageValues)
                fail(Code::Limit, stage_where(c, i) + ": " + std::to_string(l.n) + " " + l.what + "; at most " +
                     std::to_string(kMaxStageValues) + " in one stage");
    }
}

} // namespace

void finish_channel(Channel &c) {
    check_sizes(c);
    shape_gain_only_stages(c);
    infer_sample_rates(c);
    default_midpoints(c);
    channel_units(c);
}

} // namespace resp
