// check.cpp - findings about one channel epoch: where its metadata
// disagrees with itself, or says something an evaluation cannot use.
//
// Each finding names its stage (0: the whole channel), a severity, a
// stable short code and a sentence with the figures.  The thresholds are
// the same in every format:
//   a0              A0 off 1/|P(fn)| by more than 0.5 %           warning
//   gain-frequency  |P(fg)| / |P(fn)| off 1 by more than 0.5 %    warning
//   fir-sum         taps off a sum of 1 (gain at 0 Hz):
//                   by more than 1e-3 note, more than 0.02        warning
//   gain-product    product of stage gains off the sensitivity by
//                   more than 1 %                                 warning
//   sensitivity     response at the sensitivity frequency off the
//                   sensitivity by more than 1 %                  warning
//   nyquist         sensitivity frequency at or above Nyquist     warning
//   rate-chain      input rate / decimation is not the next
//                   stage's input rate                            error
//   rate-missing    a digital stage without an input rate         error
//   unit-chain      a stage's output is not the next one's input  warning
//   not-counts      the last output is not counts                 warning
//   missing-gain    a stage without a stated gain (not in SAC PZ,
//                   whose CONSTANT is the whole gain)             warning
//   polynomial      a polynomial stage (no frequency response)    note
//   delay           estimated delay and applied correction differ note
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "eval/eval.hpp"
#include "channel/units.hpp"
#include "inventory/check.hpp"
#include "response.h"

namespace resp {
namespace {


std::string fig(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

std::string pct(double ratio) {
    return std::isfinite(ratio) ? fig(std::fabs(ratio - 1) * 100) + " %" : std::string("no ratio");
}

std::string stage_name(const Stage &s) { return "stage " + std::to_string(s.sequence); }

struct Checker {
    const Channel &c;
    const Response &r;
    std::vector<Finding> out;

    void add(int stage, Severity sev, const char *code, std::string text) {
        out.push_back({stage, sev, code, std::move(text)});
    }

    // |P(f)|: the group's magnitude without A0 or gain, as the gain rules
    // measure it; NaN when it cannot be evaluated.
    double bare(int i, double f) const { return stage_magnitude(r.groups[i], f); }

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
                continue;
            }
            if (!s.has_gain && !c.gains_in_constant)
                add(seq, Severity::Warning, "missing-gain", "the stage states no gain");
            if (s.kind == Kind::PAZ || s.kind == Kind::IIR) {
                const double pn = bare(gi, s.frequency);
                if (std::isfinite(pn) && pn > 0) {
                    const double a0 = 1 / pn;
                    if (!(std::fabs(s.normalization / a0 - 1) <= 0.005))
                        add(seq, Severity::Warning, "a0",
                            "A0 " + fig(s.normalization) + " disagrees with its poles and zeros, " +
                                "which give " + fig(a0) + " at " + fig(s.frequency) + " Hz (" +
                                pct(s.normalization / a0) + ")");
                    if (s.has_gain && s.gain_frequency != s.frequency) {
                        const double pg = bare(gi, s.gain_frequency);
                        if (std::isfinite(pg) && !(std::fabs(pg / pn - 1) <= 0.005))
                            add(seq, Severity::Warning, "gain-frequency",
                                "gain given at " + fig(s.gain_frequency) + " Hz, A0 at " +
                                    fig(s.frequency) + " Hz, where the stage is not flat: |P| differs by " +
                                    pct(pg / pn));
                    }
                }
            }
            if (s.kind == Kind::FIR && s.den.empty() && s.num.size() > 1 && s.has_gain && s.gain_frequency == 0) {
                double sum = 0;
                for (double h : s.num) sum += h;
                const double off = std::fabs(sum - 1);
                if (off > 1e-3)
                    add(seq, off > 0.02 ? Severity::Warning : Severity::Note, "fir-sum",
                        "the " + std::to_string(s.num.size()) + " taps sum to " + fig(sum) +
                            ", not 1, with the gain given at 0 Hz");
            }
            if (digital(s) && s.samplerate > 0 && s.delay != s.correction &&
                !(std::fabs(s.delay - s.correction) <= 1e-9 * std::fmax(std::fabs(s.delay), std::fabs(s.correction))))
                add(seq, Severity::Note, "delay",
                    "estimated delay " + fig(s.delay) + " s, correction applied " +
                        fig(s.correction) + " s");
        }
    }

    void rates() {
        const Stage *prev = nullptr;
        for (const Stage &s : c.stages) {
            if (!digital(s)) continue;
            if (!(s.samplerate > 0)) {
                add(s.sequence, Severity::Error, "rate-missing", "no input sample rate");
                continue;
            }
            if (prev) {
                const double want = prev->samplerate / prev->dec_factor;
                if (!(std::fabs(s.samplerate / want - 1) <= 1e-9))
                    add(s.sequence, Severity::Error, "rate-chain",
                        "input rate " + fig(s.samplerate) + " Hz, but " + stage_name(*prev) +
                            " gives " + fig(prev->samplerate) + " Hz / " + std::to_string(prev->dec_factor) + " = " +
                            fig(want) + " Hz");
            }
            prev = &s;
        }
    }

    void units() {
        const Stage *prev = nullptr;
        for (const Stage &s : c.stages) {
            if (s.input_units.empty() && s.output_units.empty()) continue;  // a gain-only stage
            if (prev && normalize_unit(prev->output_units) != normalize_unit(s.input_units))
                add(s.sequence, Severity::Warning, "unit-chain",
                    "input in " + quoted(s.input_units) + ", but " + stage_name(*prev) +
                        " gives " + quoted(prev->output_units));
            prev = &s;
        }
        if (prev && normalize_unit(prev->output_units) != "COUNT")
            add(prev->sequence, Severity::Warning, "not-counts",
                "the last output is " + quoted(prev->output_units) + ", not counts");
    }

    static std::string quoted(const std::string &u) { return u.empty() ? std::string("no unit") : "'" + u + "'"; }

    void sensitivity() {
        // SAC PZ: its SENSITIVITY comment is per its own unit, at no stated
        // frequency, and CONSTANT is the whole gain.
        if (!c.has_sensitivity || c.gains_in_constant) return;
        const double S = c.sensitivity, fs = c.sensitivity_frequency;
        double prod = 1;
        bool all = !c.stages.empty();
        for (const Stage &s : c.stages) {
            if (s.kind == Kind::POLYNOMIAL) all = false;
            if (!s.has_gain && !c.gains_in_constant) all = false;
            prod *= s.gain;
        }
        if (all && !(std::fabs(prod / S - 1) <= 0.01))
            add(0, Severity::Warning, "gain-product",
                "the stage gains multiply to " + fig(prod) + ", the stated sensitivity is " + fig(S) + " (" +
                    pct(prod / S) + ")");
        double re = 0, im = 0;
        Response &rr = const_cast<Response &>(r);
        // A response that does not evaluate there has no finding here, and
        // leaves no lines in the log of the check, which succeeds.
        const std::size_t lines = log_size();
        if (c.stages.empty() || eval_response(angular_frequency(fs), &rr, &re, &im) != 0) {
            log_truncate(lines);
        } else {
            const double m = std::hypot(re, im);
            if (std::isfinite(m) && !(std::fabs(m / S - 1) <= 0.01))
                add(0, Severity::Warning, "sensitivity",
                    "the response at " + fig(fs) + " Hz is " + fig(m) + ", the stated sensitivity is " + fig(S) +
                        " (" + pct(m / S) + ")");
        }
        const double rate = output_rate(c);
        if (rate > 0 && fs >= rate / 2)
            add(0, Severity::Warning, "nyquist",
                "the sensitivity is given at " + fig(fs) + " Hz, at or above the Nyquist frequency " +
                    fig(rate / 2) + " Hz");
    }
};

} // namespace

double output_rate(const Channel &c) {
    double rate = 0;
    for (const Stage &s : c.stages)
        if ((s.kind == Kind::FIR || s.kind == Kind::IIR) && s.samplerate > 0 && s.dec_factor > 0)
            rate = s.samplerate / s.dec_factor;
    return rate > 0 ? rate : c.sample_rate;
}

std::vector<Finding> check_channel(const Channel &c, const Response &r) {
    const std::size_t mark = log_size();  // evaluation failures here are no failure of the caller's
    Checker k{c, r, {}};
    k.stages();
    k.rates();
    k.units();
    k.sensitivity();
    log_truncate(mark);
    return std::move(k.out);
}

const char *severity_name(Severity s) {
    switch (s) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warning";
    case Severity::Note: return "note";
    }
    return "?";
}

} // namespace resp
