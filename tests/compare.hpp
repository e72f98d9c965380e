// Comparing what the library makes, field by field: two sets of records
// (every field of every record, every array with its errors, the
// library's own group parameters), their values at frequencies, and two
// channels as the readers and the channel rules leave them.  Each gives
// its differences as text, one "field: a vs b" a line (doubles by their
// bits, printed to 17 digits), empty when there is none, so that a table
// test prints its row and both values.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/model.hpp"
#include "base/base.hpp"
#include "records/records.hpp"
#include "response.h"
#include "helpers.hpp"
#include "ref_util.hpp"

namespace reftest {

// The differences found, in order, the first few of them in full.
class Differences {
public:
    // The place the names that follow are in ("group 2 (stage 3) ").
    void at(std::string where) { where_ = std::move(where); }

    void num(std::string_view name, double a, double b) {
        if (std::memcmp(&a, &b, sizeof a) != 0) add(name, show(a), show(b));
    }
    template <class T> void eq(std::string_view name, const T &a, const T &b) {
        if (a == b) return;
        std::ostringstream x, y;
        x << a;
        y << b;
        add(name, x.str(), y.str());
    }
    // Texts that may be null.
    void text(std::string_view name, const char *a, const char *b) {
        if ((a == nullptr) != (b == nullptr) || (a && std::strcmp(a, b) != 0))
            add(name, a ? "\"" + std::string(a) + "\"" : "null", b ? "\"" + std::string(b) + "\"" : "null");
    }
    void nums(std::string_view name, const double *a, const double *b, int n) {
        for (int k = 0; k < n; ++k) num(indexed(name, k), a[k], b[k]);
    }
    void nums(std::string_view name, const std::vector<double> &a, const std::vector<double> &b) {
        eq(std::string(name) + ".size", a.size(), b.size());
        if (a.size() == b.size()) nums(name, a.data(), b.data(), static_cast<int>(a.size()));
    }
    void roots(std::string_view name, const Complex_t *a, const Complex_t *b, int n) {
        for (int k = 0; k < n; ++k) {
            num(indexed(name, k) + ".real", a[k].real, b[k].real);
            num(indexed(name, k) + ".imag", a[k].imag, b[k].imag);
        }
    }
    void roots(std::string_view name, const std::vector<resp::Cplx> &a, const std::vector<resp::Cplx> &b) {
        eq(std::string(name) + ".size", a.size(), b.size());
        for (std::size_t k = 0; k < a.size() && a.size() == b.size(); ++k) {
            num(indexed(name, k) + ".re", a[k].re, b[k].re);
            num(indexed(name, k) + ".im", a[k].im, b[k].im);
        }
    }

    // A list and its errors, of na and nb values (roots or numbers), where
    // the counts agree.
    template <class T>
    void listed(std::string_view name, const T *a, const T *b, std::string_view errors, const T *ea, const T *eb,
                int na, int nb) {
        if (na != nb) return;
        if constexpr (std::is_same_v<T, Complex_t>) {
            roots(name, a, b, na);
            roots(errors, ea, eb, na);
        } else {
            nums(name, a, b, na);
            nums(errors, ea, eb, na);
        }
    }

    bool none() const { return count_ == 0; }
    // One line a difference; past the first kShown, how many more.
    std::string str() const {
        return count_ > kShown ? text_ + "(" + std::to_string(count_ - kShown) + " more)\n" : text_;
    }

private:
    static constexpr std::size_t kShown = 12;
    std::string where_, text_;
    std::size_t count_ = 0;

    static std::string show(double v) {
        char b[40];
        std::snprintf(b, sizeof b, "%.17g", v);
        return b;
    }
    static std::string indexed(std::string_view name, std::size_t k) {
        return std::string(name) + "[" + std::to_string(k) + "]";
    }
    void add(std::string_view name, const std::string &a, const std::string &b) {
        if (count_++ < kShown) text_ += where_ + std::string(name) + ": " + a + " vs " + b + "\n";
    }
};

// What two sets of records are compared in beyond their stages.  Two files
// or two names of one epoch differ in names; two formats in their lines, in
// the names they give the instrument and the filters, and in how they spell
// a unit.
struct Fields {
    bool names = true;             // Response.filename and dfile
    bool lines = true;             // Response.lineno
    bool texts = true;             // Response.insname and each group's description
    bool units_as_written = true;  // else the units as resp::normalize_unit reads them
};

inline void compare_units(Differences &d, std::string_view name, const char *a, const char *b, const Fields &f) {
    if (f.units_as_written || !a || !b)
        d.text(name, a, b);
    else
        d.eq(name, resp::normalize_unit(a), resp::normalize_unit(b));
}

// The library's own parameters of a group (Arr), but its prepared data.
inline void compare_parameters(Differences &d, const Arr &a, const Arr &b, const Fields &f) {
    d.eq("kind", a.kind, b.kind);
    d.num("gain", a.gain, b.gain);
    d.num("gain_frequency", a.gain_frequency, b.gain_frequency);
    compare_units(d, "input_units", a.input_units, b.input_units, f);
    compare_units(d, "output_units", a.output_units, b.output_units, f);
    d.eq("transfer_hz", a.transfer_hz, b.transfer_hz);
    d.num("samplerate", a.samplerate, b.samplerate);
    d.num("delay", a.delay, b.delay);
    d.num("correction", a.correction, b.correction);
    d.eq("has_gain", a.has_gain, b.has_gain);
    d.eq("gain_rule", a.gain_rule, b.gain_rule);
    d.eq("rule_vetoed", a.rule_vetoed, b.rule_vetoed);
    d.num("eval_gain_frequency", a.eval_gain_frequency, b.eval_gain_frequency);
    d.num("a0", a.a0, b.a0);
    d.num("scale", a.scale, b.scale);
    d.num("factor", a.factor, b.factor);
    d.eq("ncoefficients", a.ncoefficients, b.ncoefficients);
    if (a.ncoefficients == b.ncoefficients) d.nums("coefficients", a.coefficients, b.coefficients, a.ncoefficients);
    d.eq("prepared", a.prep != nullptr, b.prep != nullptr);
}

// The rows of two tables (Fap, Fap2), the columns named, where their
// counts agree.
template <class T>
void compare_table(Differences &d, const T &x, const T &y,
                   std::initializer_list<std::pair<const char *, double *T::*>> columns) {
    d.eq("ntriplets", x.ntriplets, y.ntriplets);
    if (x.ntriplets != y.ntriplets) return;
    for (const auto &[name, column] : columns) d.nums(name, x.*column, y.*column, x.ntriplets);
}

// A group's parameter record, by its type code (Paz and Iir share their
// layout).
inline void compare_stage_record(Differences &d, const Response_group &ga, const Response_group &gb) {
    if ((ga.pvt == nullptr) != (gb.pvt == nullptr)) d.eq("pvt", ga.pvt != nullptr, gb.pvt != nullptr);
    if (!ga.pvt || !gb.pvt || ga.id != gb.id) return;
    switch (ga.id) {
    case RESPONSE_PAZ:
    case RESPONSE_IIR: {
        const Paz &x = *static_cast<const Paz *>(ga.pvt), &y = *static_cast<const Paz *>(gb.pvt);
        d.num("normalization", x.normalization, y.normalization);
        d.num("frequency", x.frequency, y.frequency);
        d.eq("npoles", x.npoles, y.npoles);
        d.eq("nzeros", x.nzeros, y.nzeros);
        d.listed("poles", x.poles, y.poles, "pole_errors", x.pole_errors, y.pole_errors, x.npoles, y.npoles);
        d.listed("zeros", x.zeros, y.zeros, "zero_errors", x.zero_errors, y.zero_errors, x.nzeros, y.nzeros);
        break;
    }
    case RESPONSE_FIR: {
        const Fir &x = *static_cast<const Fir *>(ga.pvt), &y = *static_cast<const Fir *>(gb.pvt);
        d.num("srate", x.srate, y.srate);
        d.eq("dec_factor", x.dec_factor, y.dec_factor);
        d.eq("seed_dec_offset", x.seed_dec_offset, y.seed_dec_offset);
        d.num("midpoint", x.midpoint, y.midpoint);
        d.eq("nnum", x.nnum, y.nnum);
        d.eq("nden", x.nden, y.nden);
        d.listed("num_coefs", x.num_coefs, y.num_coefs, "num_coef_errors", x.num_coef_errors, y.num_coef_errors, x.nnum,
                 y.nnum);
        d.listed("den_coefs", x.den_coefs, y.den_coefs, "den_coef_errors", x.den_coef_errors, y.den_coef_errors, x.nden,
                 y.nden);
        break;
    }
    case RESPONSE_FAP:
        compare_table(d, *static_cast<const Fap *>(ga.pvt), *static_cast<const Fap *>(gb.pvt),
                      {{"freqs", &Fap::freqs},
                       {"amps", &Fap::amps},
                       {"amp_errors", &Fap::amp_errors},
                       {"phases", &Fap::phases},
                       {"phase_errors", &Fap::phase_errors}});
        break;
    case RESPONSE_FAP2:
        compare_table(d, *static_cast<const Fap2 *>(ga.pvt), *static_cast<const Fap2 *>(gb.pvt),
                      {{"freqs", &Fap2::freqs},
                       {"amps", &Fap2::amps},
                       {"amp_errors_high", &Fap2::amp_errors_high},
                       {"amp_errors_low", &Fap2::amp_errors_low},
                       {"phases", &Fap2::phases},
                       {"phase_errors_high", &Fap2::phase_errors_high},
                       {"phase_errors_low", &Fap2::phase_errors_low}});
        break;
    default: break;
    }
}

// Every field of two sets of records, but what `fields` leaves out.
inline std::string record_differences(const Response &a, const Response &b, const Fields &fields = {}) {
    Differences d;
    d.eq("ngroups", a.ngroups, b.ngroups);
    d.eq("nmax", a.nmax, b.nmax);
    if (fields.lines) d.eq("lineno", a.lineno, b.lineno);
    d.eq("file", a.file != nullptr, b.file != nullptr);
    if (fields.names) {
        d.text("filename", a.filename, b.filename);
        d.text("dfile", a.dfile, b.dfile);
    }
    if (fields.texts) d.text("insname", a.insname, b.insname);
    for (int i = 0; i < a.ngroups && i < b.ngroups; ++i) {
        const Response_group &ga = a.groups[i], &gb = b.groups[i];
        d.at("group " + std::to_string(i) + " (stage " + std::to_string(ga.sequence) + ") ");
        d.eq("srcid", ga.srcid, gb.srcid);
        d.eq("sequence", ga.sequence, gb.sequence);
        if (fields.texts) d.text("description", ga.description, gb.description);
        d.eq("id", ga.id, gb.id);
        d.text("author", ga.author, gb.author);
        d.eq("apply", ga.apply, gb.apply);
        d.eq("comments", ga.comments != nullptr, gb.comments != nullptr);
        compare_stage_record(d, ga, gb);
        d.eq("parameters", ga.parameters != nullptr, gb.parameters != nullptr);
        if (ga.parameters && gb.parameters) compare_parameters(d, *ga.parameters, *gb.parameters, fields);
    }
    return d.str();
}

// A value of the evaluator, or its failure: the code and the first line
// of the log (the lines after it name the file).
struct Value {
    int code = RESPONSE_OK;
    double re = 0, im = 0;
    std::string failure;
};

template <class Eval> Value value_of(Eval eval) {
    Value v;
    elog_clear();
    v.code = eval(&v.re, &v.im);
    if (v.code != RESPONSE_OK) {
        const std::string log = take_log();
        v.failure = log.substr(0, log.find('\n'));
    }
    return v;
}

inline void compare_values(Differences &d, const Value &a, const Value &b) {
    d.eq("code", a.code, b.code);
    d.eq("failure", a.failure, b.failure);
    if (a.code != RESPONSE_OK || b.code != RESPONSE_OK) return;
    d.num("real", a.re, b.re);
    d.num("imag", a.im, b.im);
}

// The whole response and each group at each frequency (Hz), to the bit,
// or their failures.
inline std::string value_differences(Response &a, Response &b, const std::vector<double> &hz) {
    Differences d;
    for (double f : hz) {
        const double w = omega_of(f);
        char at[40];
        std::snprintf(at, sizeof at, " at %g Hz ", f);
        d.at(std::string("whole") + at);
        compare_values(d, value_of([&](double *re, double *im) { return eval_response(w, &a, re, im); }),
                       value_of([&](double *re, double *im) { return eval_response(w, &b, re, im); }));
        for (int i = 0; i < a.ngroups && i < b.ngroups; ++i) {
            d.at("group " + std::to_string(i) + at);
            compare_values(d, value_of([&](double *re, double *im) {
                               return eval_response_group(w, &a.groups[i], re, im);
                           }),
                           value_of([&](double *re, double *im) {
                               return eval_response_group(w, &b.groups[i], re, im);
                           }));
        }
    }
    return d.str();
}

// One stage as the readers and the channel rules leave it, every field.
inline void compare_stage(Differences &d, const resp::Stage &a, const resp::Stage &b, bool places) {
    d.eq("kind", static_cast<int>(a.kind), static_cast<int>(b.kind));
    d.eq("sequence", a.sequence, b.sequence);
    d.eq("description", a.description, b.description);
    d.eq("author", a.author, b.author);
    d.eq("apply", a.apply, b.apply);
    d.num("gain", a.gain, b.gain);
    d.num("gain_frequency", a.gain_frequency, b.gain_frequency);
    d.eq("has_gain", a.has_gain, b.has_gain);
    d.eq("input_units", a.input_units, b.input_units);
    d.eq("output_units", a.output_units, b.output_units);
    d.eq("transfer_hz", a.transfer_hz, b.transfer_hz);
    d.num("normalization", a.normalization, b.normalization);
    d.num("frequency", a.frequency, b.frequency);
    d.roots("poles", a.poles, b.poles);
    d.roots("pole_errors", a.pole_errors, b.pole_errors);
    d.roots("zeros", a.zeros, b.zeros);
    d.roots("zero_errors", a.zero_errors, b.zero_errors);
    d.eq("gain_only", a.gain_only, b.gain_only);
    d.eq("decimation.present", a.decimation.present, b.decimation.present);
    d.eq("decimation.has_rate", a.decimation.has_rate, b.decimation.has_rate);
    d.num("decimation.rate", a.decimation.rate, b.decimation.rate);
    d.eq("decimation.factor", a.decimation.factor, b.decimation.factor);
    d.eq("decimation.offset", a.decimation.offset, b.decimation.offset);
    d.num("decimation.delay", a.decimation.delay, b.decimation.delay);
    d.num("decimation.correction", a.decimation.correction, b.decimation.correction);
    d.eq("has_midpoint", a.has_midpoint, b.has_midpoint);
    if (places) d.eq("where", a.where, b.where);
    d.num("samplerate", a.samplerate, b.samplerate);
    d.eq("dec_factor", a.dec_factor, b.dec_factor);
    d.eq("dec_offset", a.dec_offset, b.dec_offset);
    d.num("delay", a.delay, b.delay);
    d.num("correction", a.correction, b.correction);
    d.num("midpoint", a.midpoint, b.midpoint);
    d.nums("num", a.num, b.num);
    d.nums("num_errors", a.num_errors, b.num_errors);
    d.nums("den", a.den, b.den);
    d.nums("den_errors", a.den_errors, b.den_errors);
    d.nums("freqs", a.freqs, b.freqs);
    d.nums("amps", a.amps, b.amps);
    d.nums("amp_errors", a.amp_errors, b.amp_errors);
    d.nums("amp_errors_low", a.amp_errors_low, b.amp_errors_low);
    d.nums("phases", a.phases, b.phases);
    d.nums("phase_errors", a.phase_errors, b.phase_errors);
    d.nums("phase_errors_low", a.phase_errors_low, b.phase_errors_low);
    d.eq("symmetry", static_cast<int>(a.symmetry), static_cast<int>(b.symmetry));
    d.nums("coefficients", a.coefficients, b.coefficients);
    d.eq("lists_left_out", a.lists_left_out, b.lists_left_out);
    d.eq("listed.poles", a.listed.poles, b.listed.poles);
    d.eq("listed.zeros", a.listed.zeros, b.listed.zeros);
    d.eq("listed.num", a.listed.num, b.listed.num);
    d.eq("listed.den", a.listed.den, b.listed.den);
    d.eq("listed.rows", a.listed.rows, b.listed.rows);
    d.eq("listed.coefficients", a.listed.coefficients, b.listed.coefficients);
}

// Whether each stage's place in its text (Stage::where) is compared: not
// for channels of two texts.
enum class Places { Compared, LeftOut };

inline std::string stage_differences(const resp::Stage &a, const resp::Stage &b, Places places = Places::Compared) {
    Differences d;
    compare_stage(d, a, b, places == Places::Compared);
    return d.str();
}

// The epoch, the instrument and the sensitivity of two channels.
inline void compare_epoch_sensitivity(Differences &d, const resp::Channel &a, const resp::Channel &b) {
    d.num("start", a.start, b.start);
    d.num("end", a.end, b.end);
    d.eq("insname", a.insname, b.insname);
    d.eq("has_sensitivity", a.has_sensitivity, b.has_sensitivity);
    d.num("sensitivity", a.sensitivity, b.sensitivity);
    d.num("sensitivity_frequency", a.sensitivity_frequency, b.sensitivity_frequency);
}

// Every field of two channels but Channel::lines, which counts the lines
// of the text read.
inline std::string channel_differences(const resp::Channel &a, const resp::Channel &b,
                                       Places places = Places::Compared) {
    Differences d;
    d.eq("net", a.net, b.net);
    d.eq("sta", a.sta, b.sta);
    d.eq("loc", a.loc, b.loc);
    d.eq("cha", a.cha, b.cha);
    compare_epoch_sensitivity(d, a, b);
    d.eq("input_units", a.input_units, b.input_units);
    d.eq("output_units", a.output_units, b.output_units);
    d.num("sample_rate", a.sample_rate, b.sample_rate);
    d.eq("gains_in_constant", a.gains_in_constant, b.gains_in_constant);
    if (!(std::isnan(a.stated_a0) && std::isnan(b.stated_a0))) d.num("stated_a0", a.stated_a0, b.stated_a0);
    d.eq("sensitivity_units", a.sensitivity_units, b.sensitivity_units);
    d.eq("gain_rules", static_cast<int>(a.gain_rules), static_cast<int>(b.gain_rules));
    d.eq("stages", a.stages.size(), b.stages.size());
    for (std::size_t i = 0; i < a.stages.size() && i < b.stages.size(); ++i) {
        d.at("stages[" + std::to_string(i) + "].");
        compare_stage(d, a.stages[i], b.stages[i], places == Places::Compared);
    }
    return d.str();
}

} // namespace reftest
