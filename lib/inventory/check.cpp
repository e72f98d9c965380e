// check.cpp - findings about one channel epoch: where its metadata
// disagrees with itself, or says something an evaluation cannot use; and
// about the epochs of one channel code together.
//
// Each finding names its stage (0: the whole channel), a severity, a
// stable short code and a sentence with the figures.  The codes, their
// severities and limits are those of kCheckCodes and kCheckLimits
// (docs/checks.md), the same in every format.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "eval/eval.hpp"
#include "eval/gains.hpp"
#include "channel/units.hpp"
#include "inventory/check.hpp"
#include "response.h"

namespace resp {
namespace {


// Compares a parsed channel with the response built from it and turns each disagreement into a
// sentence. check_channel runs the Checker methods in turn over the same two read-only inputs;
// they share nothing but the list they append to, which is then sorted by stage. Magnitudes come
// from the evaluator, and the log lines its failures leave are cut off again, so a check that
// cannot evaluate leaves no trace there. check_epochs works on the candidates of a whole file
// instead, sorting them by code and sweeping over their times. Numbers in the texts are rounded to
// six significant digits, while the comparisons use the full values.
std::string fig(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

// The distance from 1 without its sign: 0.96 and 1.04 both read "4 %". A ratio that is infinite or
// NaN, as after a division by zero, reads "no ratio".
std::string pct(double ratio) {
    return std::isfinite(ratio) ? fig(std::fabs(ratio - 1) * 100) + " %" : std::string("no ratio");
}

std::string stage_name(const Stage &s) { return "stage " + std::to_string(s.sequence); }

constexpr const CheckLimits &L = kCheckLimits;

// Whether x / y lies within limit of 1.
bool within(double x, double y, double limit) { return std::fabs(x / y - 1) <= limit; }

// Holds references, so the channel and the response must outlive it. Groups are looked up by a
// stage's position in c.stages, not by its sequence number, so r.groups must run parallel to
// c.stages.
struct Checker {
    const Channel &c;
    const Response &r;
    std::vector<Finding> out;

    // Nothing here looks the code up in kCheckCodes, so a new code needs its row added there by
    // hand.
    void add(int stage, Severity sev, const char *code, std::string text) {
        out.push_back({stage, sev, code, std::move(text)});
    }

    // |P(f)|: the group's magnitude without A0 or gain, as the gain rules
    // measure it; NaN when it cannot be evaluated.
    double bare(int i, double f) const { return stage_magnitude(r.groups[i], f); }

    // The kinds that carry a sample rate and delays for the checks below; stages of other kinds
    // are passed over there. output_rate repeats this test and has to change with it.
    static bool digital(const Stage &s) { return s.kind == Kind::FIR || s.kind == Kind::IIR; }

    void stages() {
        for (std::size_t i = 0; i < c.stages.size(); ++i) {
            const Stage &s = c.stages[i];
            const int seq = s.sequence;
            const int gi = static_cast<int>(i);
            if (s.kind == Kind::POLYNOMIAL) {
                add(seq, Severity::Note, "polynomial",
                    "a polynomial stage: it has no frequency response, and the channel's response cannot be "
                    "evaluated through it");
                // None of the gain checks below apply to such a stage, so a missing gain is not
                // reported for it as well.
                continue;
            }
            if (!s.has_gain && !c.gains_in_constant)
                add(seq, Severity::Warning, "missing-gain", "the stage states no gain");
            if (s.kind == Kind::PAZ || s.kind == Kind::IIR) analog_gain(s, gi);
            // At 0 Hz the response of a FIR filter without denominator is the plain sum of its
            // taps, so a sum of 1 means that the stated gain is the whole gain there. With the
            // gain at another frequency the sum says nothing about it, and a single tap is not
            // judged.
            if (s.kind == Kind::FIR && s.den.empty() && s.num.size() > 1 && s.has_gain && s.gain_frequency == 0) {
                double sum = 0;
                for (double h : s.num) sum += h;
                const double off = std::fabs(sum - 1);
                // Taps that sum to 0.995 are off by 0.005, over 1e-3, and give a note; a sum of
                // 0.97 is off by 0.03, over 0.02, and gives a warning.
                if (off > L.fir_sum_note)
                    add(seq, off > L.fir_sum_warning ? Severity::Warning : Severity::Note, "fir-sum",
                        "the " + std::to_string(s.num.size()) + " taps sum to " + fig(sum) +
                            ", not 1, with the gain given at 0 Hz");
            }
        }
    }

    // A0 against the poles and zeros at its frequency, the gain's frequency
    // against A0's, and an A0 that cannot hold which the gain rule replaces.
    void analog_gain(const Stage &s, int gi) {
        const int seq = s.sequence;
        const double pn = bare(gi, s.frequency);
        // A magnitude of 0 or one that did not evaluate has no usable reciprocal, so neither A0
        // nor the gain's frequency can be compared through it.
        const bool checkable = std::isfinite(pn) && pn > 0;
        if (checkable) {
            const double a0 = 1 / pn;
            // With |P| = 0.004 the poles and zeros give A0 = 250: a stated 251 is 0.4 % off and
            // passes, 252 is 0.8 % off and is reported.
            if (!within(s.normalization, a0, L.a0))
                add(seq, Severity::Warning, "a0",
                    "A0 " + fig(s.normalization) + " disagrees with its poles and zeros, " + "which give " + fig(a0) +
                        " at " + fig(s.frequency) + " Hz (" + pct(s.normalization / a0) + ")");
            if (s.has_gain && s.gain_frequency != s.frequency) {
                const double pg = bare(gi, s.gain_frequency);
                // Only pg being finite is required: a magnitude of 0 at the gain's frequency gives
                // a ratio of 0 and is reported as 100 % off.
                if (std::isfinite(pg) && !within(pg, pn, L.a0))
                    add(seq, Severity::Warning, "gain-frequency",
                        "gain given at " + fig(s.gain_frequency) + " Hz, A0 at " + fig(s.frequency) +
                            " Hz, where the stage is not flat: |P| differs by " + pct(pg / pn));
            }
        }
        // The group may have no parameters, hence the null test below. The finding also needs the
        // gain rule to be in force and not vetoed, because only then is the A0 in a->a0 the one
        // evaluation uses.
        const Arr *a = r.groups[gi].parameters;
        const bool usable = std::isfinite(s.normalization) && s.normalization != 0;
        // An A0 of 0 whose poles and zeros can be checked gets both this finding and "a0", since 0
        // is also 100 % off the value they give.
        if (a && a->gain_rule == static_cast<int>(GainRule::AtGain) && !a->rule_vetoed && (!checkable || !usable))
            add(seq, Severity::Warning, "a0-replaced",
                "A0 " + fig(s.normalization) + " at " + fig(s.frequency) + " Hz " +
                    (!usable ? std::string("gives no response")
                             : "cannot be checked: its poles and zeros give |P| " + fig(pn) + " there") +
                    "; evaluation uses the gain rule's A0 " + fig(a->a0) + " (1/|P| at the gain's " +
                    fig(a->eval_gain_frequency) + " Hz)");
    }

    // One note for the channel where corrections differ from the estimated
    // delays: the stages, and the sums that set the time tags' residual.
    void delays() {
        std::string which;
        int n = 0;
        const Stage *one = nullptr;  // the last stage that differs
        double delay = 0, correction = 0;
        for (const Stage &s : c.stages) {
            if (!digital(s) || !(s.samplerate > 0)) continue;
            // Summed before the stages that agree are skipped, so the totals in the text cover
            // every digital stage with a sample rate, not just the ones listed.
            delay += s.delay;
            correction += s.correction;
            // The tolerance scales with the larger of the two: at 0.5 s it is 5e-10 s. A
            // correction of 0 against any other finite delay differs by the whole of the larger
            // value and so counts as different.
            if (s.delay == s.correction ||
                std::fabs(s.delay - s.correction) <= L.delay * std::fmax(std::fabs(s.delay), std::fabs(s.correction)))
                continue;
            which += (n++ ? ", " : "") + std::to_string(s.sequence);
            one = &s;
        }
        if (!one) return;
        // With a single stage, one points at it and the finding can carry its number; with more,
        // the finding belongs to the whole channel.
        if (n == 1)
            add(one->sequence, Severity::Note, "delay",
                "estimated delay " + fig(one->delay) + " s, correction applied " + fig(one->correction) + " s");
        else
            add(0, Severity::Note, "delay",
                "the correction applied differs from the estimated delay in " + std::to_string(n) +
                    " digital stages (" + which + "); over all digital stages the delays sum to " + fig(delay) +
                    " s, the corrections to " + fig(correction) + " s");
    }

    void rates() {
        // The last digital stage with a usable rate. Analog stages in between do not reset it.
        const Stage *prev = nullptr;
        for (const Stage &s : c.stages) {
            if (!digital(s)) continue;
            // Written as a negation so that NaN is caught along with zero and negative rates.
            if (!(s.samplerate > 0)) {
                add(s.sequence, Severity::Error, "rate-missing", "no input sample rate");
                // prev stays as it was, so the next stage is compared with the last one that had a
                // rate, across the gap.
                continue;
            }
            if (prev) {
                // 200 Hz decimated by 2 gives 100 Hz, which the next digital stage must take as
                // its input rate to within L.rate.
                const double want = prev->samplerate / prev->dec_factor;
                if (!within(s.samplerate, want, L.rate))
                    add(s.sequence, Severity::Error, "rate-chain",
                        "input rate " + fig(s.samplerate) + " Hz, but " + stage_name(*prev) + " gives " +
                            fig(prev->samplerate) + " Hz / " + std::to_string(prev->dec_factor) + " = " + fig(want) +
                            " Hz");
            }
            prev = &s;
        }
        if (prev && c.sample_rate > 0 && prev->dec_factor > 0) {
            const double chain = prev->samplerate / prev->dec_factor;
            if (!within(c.sample_rate, chain, L.rate))
                add(0, Severity::Warning, "channel-rate",
                    "the channel's sample rate is " + fig(c.sample_rate) + " Hz, but its decimation ends at " +
                        fig(chain) + " Hz (" + stage_name(*prev) + ": " + fig(prev->samplerate) + " Hz / " +
                        std::to_string(prev->dec_factor) + ")");
        }
    }

    void units() {
        const Stage *prev = nullptr;
        for (const Stage &s : c.stages) {
            // Skipping leaves prev at the last stage that names a unit, so units are compared
            // across gain-only stages.
            if (s.input_units.empty() && s.output_units.empty()) continue;  // a gain-only stage
            // Both sides are compared in normalized form, while the text quotes them as the file
            // writes them.
            if (prev && normalize_unit(prev->output_units) != normalize_unit(s.input_units))
                add(s.sequence, Severity::Warning, "unit-chain",
                    "input in " + quoted(s.input_units) + ", but " + stage_name(*prev) +
                        " gives " + quoted(prev->output_units));
            prev = &s;
        }
        // prev is now the last stage with units; it is null, and nothing is reported, when no
        // stage names any.
        if (prev && normalize_unit(prev->output_units) != "COUNT")
            add(prev->sequence, Severity::Warning, "not-counts",
                "the last output is " + quoted(prev->output_units) + ", not counts");
    }

    static std::string quoted(const std::string &u) { return u.empty() ? std::string("no unit") : "'" + u + "'"; }

    // |response| at f, or NaN where it does not evaluate; leaves no lines in
    // the log of the check, which succeeds.
    double magnitude(double f) const {
        double re = 0, im = 0;
        // Marks the log before the call, so that a failure removes only the lines it added and
        // keeps the earlier ones.
        const std::size_t lines = log_size();
        if (c.stages.empty() || eval_response(angular_frequency(f), const_cast<Response *>(&r), &re, &im) != 0) {
            log_truncate(lines);
            return std::nan("");
        }
        return std::hypot(re, im);
    }

    // SAC PZ: CONSTANT is the whole gain, and its SENSITIVITY comment is per
    // its own unit at no stated frequency; the data centres write CONSTANT as
    // the A0 comment times the SENSITIVITY comment.
    void sac_constant() {
        // The comparison needs exactly one stage, whose normalization holds CONSTANT, and both
        // comment values; without them it says nothing.
        if (c.stages.size() != 1 || !c.has_sensitivity || !std::isfinite(c.stated_a0)) return;
        // An A0 of 2.5 and a SENSITIVITY of 4e8 ask for 1e9; a CONSTANT of 1.02e9 is 2 % off and
        // is reported.
        const double constant = c.stages[0].normalization, want = c.stated_a0 * c.sensitivity;
        if (!within(constant, want, L.sensitivity))
            add(0, Severity::Warning, "sacpz-constant",
                "CONSTANT " + fig(constant) + " is not the A0 " + fig(c.stated_a0) + " times the SENSITIVITY " +
                    fig(c.sensitivity) + " of its comments, " + fig(want) + " (" + pct(constant / want) + ")");
    }

    void sensitivity() {
        // Must come first: such a channel has no separate stage gains to multiply, and its missing
        // sensitivity is not reported either.
        if (c.gains_in_constant) {
            sac_constant();
            return;
        }
        if (!c.has_sensitivity) {
            add(0, c.sensitivity_without_value ? Severity::Warning : Severity::Note, "no-sensitivity",
                c.sensitivity_without_value
                    ? "the InstrumentSensitivity gives no Value: the channel states no sensitivity"
                    : "the channel states no sensitivity (overall gain)");
            return;
        }
        const double S = c.sensitivity, fs = c.sensitivity_frequency;
        const double m = magnitude(fs);
        // False also when the response did not evaluate, so a gain product that is off then stays
        // a warning.
        const bool matches = std::isfinite(m) && within(m, S, L.sensitivity);
        double prod = 1;
        // The product is compared only if every stage has a gain and none is polynomial. Without
        // stages it must be false, or the empty product of 1 would be held against the
        // sensitivity.
        bool all = !c.stages.empty();
        std::string elsewhere;  // stages whose gain is given at another frequency
        for (const Stage &s : c.stages) {
            if (s.kind == Kind::POLYNOMIAL) all = false;
            if (!s.has_gain && !c.gains_in_constant) all = false;
            prod *= s.gain;
            if (s.has_gain && s.gain_frequency != fs)
                elsewhere += (elsewhere.empty() ? "" : ", ") + stage_name(s) + " at " + fig(s.gain_frequency) + " Hz";
        }
        // Gains of 1500 and 400000 multiply to 6e8; against a stated 6.25e8 the ratio is 0.96, so
        // the text says 4 %.
        if (all && !within(prod, S, L.sensitivity)) {
            const std::string product = "the stage gains multiply to " + fig(prod) + ", the stated sensitivity is " +
                                        fig(S) + " (" + pct(prod / S) + ")";
            // The response at the sensitivity frequency is what the sensitivity
            // states; gains given at other frequencies need not multiply to it.
            if (matches)
                add(0, Severity::Note, "gain-product",
                    product + ", but the response at " + fig(fs) + " Hz matches it: the stage gains hold at " +
                        "their own frequencies" + (elsewhere.empty() ? std::string() : " (" + elsewhere + ")"));
            else
                add(0, Severity::Warning, "gain-product", product);
        }
        // A response that could not be evaluated gives no finding here. This test is independent
        // of the product, so a channel can get both warnings.
        if (std::isfinite(m) && !matches)
            add(0, Severity::Warning, "sensitivity",
                "the response at " + fig(fs) + " Hz is " + fig(m) + ", the stated sensitivity is " + fig(S) + " (" +
                    pct(m / S) + ")");
        const double rate = output_rate(c);
        // At an output rate of 100 Hz a sensitivity given at 50 Hz is already reported, one at 49
        // Hz is not. A rate of 0 means unknown and skips the test.
        if (rate > 0 && fs >= rate / 2)
            add(0, Severity::Warning, "nyquist",
                "the sensitivity is given at " + fig(fs) + " Hz, at or above the Nyquist frequency " +
                    fig(rate / 2) + " Hz");
    }
};

} // namespace

// The limits are spelled out as text here, not taken from kCheckLimits, so changing a limit means
// changing its row too. "overlap" comes from check_epochs, the other codes from check_channel.
const CheckCode kCheckCodes[] = {
    {"a0", "warning", "A0 off 1/|P(fn)| by more than 0.5 %"},
    {"a0-replaced", "warning",
     "an A0 that is 0, not finite, or given where |P| is 0 or not finite, which the gain rule replaces"},
    {"gain-frequency", "warning", "|P(fg)| / |P(fn)| off 1 by more than 0.5 %"},
    {"fir-sum", "note, warning", "FIR taps off a sum of 1 with the gain at 0 Hz: by more than 1e-3 a note, 0.02 a warning"},
    {"gain-product", "warning, note",
     "the product of the stage gains off the sensitivity by more than 1 %; a note when the response at the "
     "sensitivity frequency is within 1 % of it"},
    {"sensitivity", "warning", "the response at the sensitivity frequency off the sensitivity by more than 1 %"},
    {"no-sensitivity", "note, warning",
     "no stated sensitivity (not for SAC PZ); a warning for an InstrumentSensitivity without a Value"},
    {"nyquist", "warning", "the sensitivity frequency at or above the Nyquist frequency"},
    {"sacpz-constant", "warning",
     "a SAC PZ CONSTANT off the A0 times the SENSITIVITY of its comments by more than 1 %"},
    {"rate-chain", "error", "a stage's input rate off the previous one's rate over its decimation by more than 1e-9"},
    {"rate-missing", "error", "a digital stage without an input sample rate"},
    {"channel-rate", "warning", "the channel's sample rate off the rate its decimation ends at by more than 1e-9"},
    {"unit-chain", "warning", "a stage's input unit is not the previous stage's output unit"},
    {"not-counts", "warning", "the last output unit is not counts"},
    {"missing-gain", "warning", "a stage without a stated gain (not in SAC PZ, whose CONSTANT is the whole gain)"},
    {"polynomial", "note", "a polynomial stage, which has no frequency response"},
    {"delay", "note",
     "corrections that differ from the estimated delays by more than 1e-9 of the larger: one note per channel"},
    {"overlap", "warning", "epochs of one channel code whose times overlap: one finding per code"},
};
const std::size_t kCheckCodeCount = std::size(kCheckCodes);

// The last digital stage with a positive rate and decimation decides: 2000 Hz / 5, then 400 Hz /
// 4, gives 100 Hz. Otherwise the channel's own rate is returned as it is, even if 0, so callers
// must test it.
double output_rate(const Channel &c) {
    double rate = 0;
    for (const Stage &s : c.stages)
        if ((s.kind == Kind::FIR || s.kind == Kind::IIR) && s.samplerate > 0 && s.dec_factor > 0)
            rate = s.samplerate / s.dec_factor;
    return rate > 0 ? rate : c.sample_rate;
}

// The order of the calls shows in the result: the sort is stable, so findings of one stage stay in
// the order in which these methods added them.
std::vector<Finding> check_channel(const Channel &c, const Response &r) {
    const std::size_t mark = log_size();  // evaluation failures here are no failure of the caller's
    Checker k{c, r, {}};
    k.stages();
    k.delays();
    k.rates();
    k.units();
    k.sensitivity();
    log_truncate(mark);
    // In stage order, those of the whole channel last.
    std::stable_sort(k.out.begin(), k.out.end(), [](const Finding &a, const Finding &b) {
        // The first member is false for numbered stages and sorts before true, so stages 0, 3, 1
        // come out as 1, 3, 0.
        return std::pair(a.stage == 0, a.stage) < std::pair(b.stage == 0, b.stage);
    });
    // A member of a local object is not moved implicitly on return; without std::move the vector
    // would be copied.
    return std::move(k.out);
}

std::vector<Finding> check_epochs(const std::vector<Candidate> &epochs) {
    // The epochs of each code, by start then end: an epoch overlaps an
    // earlier one when it starts before the latest end so far, and then
    // overlaps the one of that end too.
    std::vector<std::size_t> order(epochs.size());
    // Sorting indices leaves the input alone and keeps each epoch's place in the file, which the
    // order of the findings needs.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto key = [&](std::size_t i) {
        const Candidate &e = epochs[i];
        return std::tie(e.net, e.sta, e.loc, e.cha);
    };
    // Puts the epochs of one code next to each other, which the inner loop below relies on to take
    // each code as one run.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (key(a) != key(b)) return key(a) < key(b);
        return std::pair(epochs[a].start, epochs[a].end) < std::pair(epochs[b].start, epochs[b].end);
    });
    struct Found {
        std::size_t first_epoch;  // its code's first epoch in the file, for the order of the findings
        Finding finding;
    };
    std::vector<Found> found;
    std::vector<bool> overlapping(epochs.size(), false);
    for (std::size_t j = 0; j < order.size();) {
        // The run of one code starts at j, and holder is its epoch with the latest end so far. The
        // inner loop accepts at least order[j] itself, so k always moves past j.
        std::size_t k = j, holder = order[j], count = 0, first = order[j];
        std::size_t a = 0, b = 0;  // the first pair that overlaps
        bool any = false;
        for (; k < order.size() && key(order[k]) == key(order[j]); ++k) {
            const std::size_t i = order[k];
            first = std::min(first, i);
            // An epoch that starts exactly where another ends does not overlap it. Comparing with
            // the latest end matters: for 0-10, 2-5 and 7-12 the third is clear of the second but
            // overlaps the first.
            if (k > j && epochs[i].start < epochs[holder].end) {
                if (!any) a = holder, b = i, any = true;
                // Counts only epochs not yet marked, so it must run before the marks are set. In
                // the 0-10, 2-5, 7-12 case it adds 2, then 1, for 3 of 3.
                count += !overlapping[i] + !overlapping[holder];
                overlapping[i] = overlapping[holder] = true;
            }
            // Must follow the overlap test, or an epoch would be compared with its own end. On
            // equal ends the earlier holder stays.
            if (k == j || epochs[i].end > epochs[holder].end) holder = i;
        }
        if (any) {
            // x sorts before y, so the shared time begins at y's start and lasts to the earlier of
            // the two ends: 0-10 and 2-5 share 2-5.
            const Candidate &x = epochs[a], &y = epochs[b];
            const std::string bounds_x = format_time(x.start) + " to " + format_time(x.end);
            found.push_back(
                {first,
                 {0, Severity::Warning, "overlap",
                  channel_code(x) + ": " + std::to_string(count) + " of its " + std::to_string(k - j) +
                      " epochs overlap another; the first two: " + bounds_x + " and " + format_time(y.start) +
                      " to " + format_time(y.end) + " share " + format_time(y.start) + " to " +
                      format_time(std::min(x.end, y.end))}});
        }
        j = k;
    }
    // Puts the codes back in the order in which they first appear in the input, undoing the sort
    // by code.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found &p, const Found &q) { return p.first_epoch < q.first_epoch; });
    std::vector<Finding> out;
    for (Found &f : found) out.push_back(std::move(f.finding));
    return out;
}

const char *severity_name(Severity s) {
    switch (s) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warning";
    case Severity::Note: return "note";
    }
    // Reached only by a value outside the enumerators handled above; callers still get a printable
    // string.
    return "?";
}

} // namespace resp
