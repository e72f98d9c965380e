// combine.cpp - stated sensitivities restated from the response, and a
// channel made of a sensor's response and a datalogger's.
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "channel/rules.hpp"
#include "eval/eval.hpp"
#include "load/load.hpp"
#include "write/combine.hpp"
#include "write/writer.hpp"

namespace resp {
namespace {

constexpr double kPi = 3.141592653589793;

// a0 * scale of each stage of a finished channel: the factor its
// evaluation applies to the stage's transfer function (eval/gains.cpp).
std::vector<double> applied_factors(const Channel &c) {
    const auto b = build_owned(c, channel_code(c), "");
    std::vector<double> k;
    for (int i = 0; i < b->response->ngroups; ++i) {
        const Arr *a = b->response->groups[i].parameters;
        k.push_back(a ? a->a0 * a->scale : 1.0);
    }
    return k;
}

bool digital(const Stage &s) { return s.kind == Kind::FIR || s.kind == Kind::IIR || s.decimation.present; }

// A digital stage whose value is exactly 1: one tap of 1 at midpoint 0,
// with a gain of 1 or none.
bool unity_digital(const Stage &s) {
    return s.kind == Kind::FIR && s.den.empty() && s.num.size() == 1 && s.num[0] == 1.0 && s.midpoint == 0 &&
           (!s.has_gain || s.gain == 1.0);
}

// The NRL's placeholder for a sensor in a datalogger's response: poles and
// zeros with none of either, A0 1, a gain of 1 or none.
bool sensor_placeholder(const Stage &s) {
    return s.kind == Kind::PAZ && !s.gain_only && s.poles.empty() && s.zeros.empty() && s.normalization == 1.0 &&
           (!s.has_gain || s.gain == 1.0);
}

// The units a run of stages takes in and gives out: of its first stage that
// names them, of its last.
const Stage *first_input(const std::vector<Stage> &st, std::size_t from) {
    for (std::size_t i = from; i < st.size(); ++i)
        if (!st[i].input_units.empty()) return &st[i];
    return nullptr;
}
const Stage *last_output(const std::vector<Stage> &st, std::size_t to) {
    for (std::size_t i = to; i-- > 0;)
        if (!st[i].output_units.empty()) return &st[i];
    return nullptr;
}

// A source channel's stages as combining takes them: a lone stage without a
// gain of its own carries the stated sensitivity, as the gain rules apply it.
std::vector<Stage> source_stages(const Channel &c) {
    std::vector<Stage> st = c.stages;
    if (st.size() == 1 && !st[0].has_gain && c.has_sensitivity && !c.gains_in_constant) {
        st[0].has_gain = true;
        st[0].gain = c.sensitivity;
        st[0].gain_frequency = c.sensitivity_frequency;
    }
    return st;
}

// The output sample rate of a finished channel: its stated one, else that of
// its last digital stage; 0 when unknown.
double output_rate(const Channel &c) {
    if (c.sample_rate > 0) return c.sample_rate;
    for (auto it = c.stages.rbegin(); it != c.stages.rend(); ++it)
        if ((it->kind == Kind::FIR || it->kind == Kind::IIR) && it->samplerate > 0 && it->dec_factor > 0)
            return it->samplerate / it->dec_factor;
    return 0;
}

// Whether a channel's response at f is within 1 % of its response at its
// own reference frequency fd: no filter of it (a high-pass, a decimation's
// low-pass) lies between them.  Where it has no value at f, it is not.
bool flat_between(const Channel &c, double f, double fd) {
    const std::size_t logged = log_size();
    try {
        const double a = response_magnitude(c, f), b = response_magnitude(c, fd);
        return std::fabs(a / b - 1) <= 0.01;
    } catch (const Error &) {
        log_truncate(logged);  // a frequency tried, not the caller's failure
        return false;
    }
}

} // namespace

double response_magnitude(const Channel &c, double f) {
    const auto b = build_owned(c, channel_code(c), "");
    double re = 0, im = 0;
    if (eval_one(best_simd(), (f * 2.0) * kPi, b->response, nullptr, &re, &im) != RESPONSE_OK)
        fail(Code::Range, channel_code(c) + ": no response at " + shortest(f) + " Hz to state a sensitivity from");
    return std::hypot(re, im);
}

void restate_sensitivity(Channel &c, double f) {
    if (!std::isfinite(f) || f < 0)
        fail(Code::Argument, channel_code(c) + ": a sensitivity is stated at a frequency of 0 Hz or more, not " +
                                 shortest(f));
    c.has_sensitivity = true;
    c.sensitivity_frequency = f;
    c.sensitivity = response_magnitude(c, f);
}

void restate_sensitivity(Channel &c) {
    if (!c.has_sensitivity)
        fail(Code::Argument, channel_code(c) + ": no stated sensitivity whose frequency to restate it at");
    restate_sensitivity(c, c.sensitivity_frequency);
}

double combine_frequency(const Channel &sensor, const Channel &datalogger) {
    double fs = kUnstated;
    if (sensor.has_sensitivity) fs = sensor.sensitivity_frequency;
    else
        for (const Stage &s : sensor.stages)
            if (s.has_gain) {
                fs = s.gain_frequency;
                break;
            }
    if (!std::isnan(fs) && datalogger.has_sensitivity) {
        const double fd = datalogger.sensitivity_frequency;
        if (flat_between(datalogger, fs, fd) || !flat_between(sensor, fd, fs)) return fs;
        return fd;
    }
    const double rate = output_rate(datalogger);
    if (!std::isnan(fs) && (rate <= 0 || fs < rate / 4)) return fs;
    if (datalogger.has_sensitivity) return datalogger.sensitivity_frequency;
    if (!std::isnan(fs)) return fs;
    fail(Code::Argument, "neither the sensor nor the datalogger states a gain frequency: give the frequency of "
                         "the combined sensitivity");
}

Channel combine_channels(const Channel &sensor, const Channel &datalogger, const CombineRequest &request) {
    const std::vector<Stage> ss = source_stages(sensor), ds = source_stages(datalogger);
    // The sensor's stages up to its last analog one; after it, placeholders alone.
    std::size_t s_end = ss.size();
    while (s_end > 0 && digital(ss[s_end - 1])) --s_end;
    if (s_end == 0) fail(Code::Argument, "the sensor's response " + channel_code(sensor) + " has no analog stage");
    for (std::size_t i = s_end; i < ss.size(); ++i)
        if (!unity_digital(ss[i]))
            fail(Code::Argument, "the sensor's response " + channel_code(sensor) + " stage " +
                                     std::to_string(ss[i].sequence) +
                                     " is a digital stage that scales: a sensor's response ends in its analog stages "
                                     "(a digital stage of one tap of 1 is left out)");
    const std::size_t d_begin = !ds.empty() && sensor_placeholder(ds[0]) ? 1 : 0;
    if (d_begin == ds.size())
        fail(Code::Argument, "the datalogger's response " + channel_code(datalogger) + " has no stage past its "
                                                                                       "placeholder for a sensor");

    // The sensor's output is the datalogger's input.
    const Stage *out = last_output(ss, s_end);
    const Stage *in = d_begin ? &ds[0] : first_input(ds, 0);
    const std::string &in_units = d_begin ? ds[0].output_units : in ? in->input_units : std::string();
    if (out && in && !in_units.empty() && normalize_unit(out->output_units) != normalize_unit(in_units))
        fail(Code::Argument, "the sensor's response " + channel_code(sensor) + " gives " + out->output_units +
                                 ", the datalogger's " + channel_code(datalogger) + " takes " + in_units);

    const std::vector<double> ks = applied_factors(sensor), kd = applied_factors(datalogger);
    Channel c;
    c.net = request.net, c.sta = request.sta, c.loc = request.loc, c.cha = request.cha;
    c.start = request.start, c.end = request.end;
    c.sensor = sensor.sensor;
    c.datalogger = datalogger.datalogger;
    c.insname = !sensor.sensor.empty() ? sensor.sensor : request.cha;
    c.sample_rate = datalogger.sample_rate;
    std::vector<double> source;  // each stage's factor in its source
    for (std::size_t i = 0; i < s_end; ++i) c.stages.push_back(ss[i]), source.push_back(ks[i]);
    for (std::size_t i = d_begin; i < ds.size(); ++i) c.stages.push_back(ds[i]), source.push_back(kd[i]);
    for (std::size_t i = 0; i < c.stages.size(); ++i) c.stages[i].sequence = static_cast<int>(i) + 1;
    if (const Stage *s = first_input(c.stages, 0)) c.input_units_description = s->input_units_description;
    if (const Stage *s = last_output(c.stages, c.stages.size())) c.output_units_description = s->output_units_description;

    const double f = std::isnan(request.sensitivity_frequency) ? combine_frequency(sensor, datalogger)
                                                               : request.sensitivity_frequency;
    c.has_sensitivity = true;
    c.sensitivity = 1;
    c.sensitivity_frequency = f;
    finish_channel(c);
    // Each stage as its source applies it: a rule's factor is linear in the
    // stated gain, so one restatement of the gain gives the source's factor.
    const std::vector<double> kc = applied_factors(c);
    for (std::size_t i = 0; i < c.stages.size(); ++i) {
        Stage &s = c.stages[i];
        if (!s.has_gain || kc[i] == source[i] || !std::isfinite(kc[i] / source[i]) || kc[i] == 0) continue;
        s.gain *= source[i] / kc[i];
    }
    restate_sensitivity(c, f);
    return c;
}

} // namespace resp
