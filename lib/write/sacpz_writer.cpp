// sacpz_writer.cpp - channel epochs written as SAC pole-zero files, one
// block per epoch with the header comments of the data centres' files.
//
// A block is the analog part of the chain: the product of every analog
// pole-zero stage, in rad/s, H(s) = CONSTANT * prod(s - z) / prod(s - p),
// s = i omega, per metre of displacement for a ground-motion input.
//   - A stage in Hz (s = i f) has its poles and zeros times 2 pi and its A0
//     times (2 pi)^(npoles - nzeros): the same value at every frequency.
//   - A0 is the product of the stages' A0s as the file states them.
//   - A velocity input takes one zero at the origin, an acceleration input
//     two (a response per metre is one per metre per second times
//     s = i omega); NM, UM, MM and CM are scaled to metres.  Any other input
//     (pressure, volts) keeps its unit and takes no zero.
//   - CONSTANT is A0 times the stated sensitivity per SI unit, as the data
//     centres compute it: the sensitivity takes the place of every stage
//     gain, analog and digital.
// Digital stages (FIR, IIR) are left out, as SAC PZ files leave them out.
// A stage the format cannot hold (a response list, a polynomial), a chain
// without an analog pole-zero stage or without a stated sensitivity is
// refused, naming the stage.  A channel read from a SAC PZ file (its
// CONSTANT is the whole gain) is written as it was read.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "channel/units.hpp"
#include "inventory/check.hpp"
#include "write/writer.hpp"

namespace resp {
namespace {

constexpr double kTwoPi = 2 * 3.141592653589793;

// The shortest "%+.Ne" (sign: "%.Ne") from 6 digits on that reads back as
// x, the form of the data centres' files: +4.085840e+01.
std::string exponent_text(double x, bool sign) {
    char b[48];
    for (int d = 6; d <= 16; ++d) {
        std::snprintf(b, sizeof b, sign ? "%+.*e" : "%.*e", d, x);
        double back = 0;
        if (parse_double(b, back) && back == x) break;
    }
    return b;
}

// A header's number as the data centres write it: the shortest digits that
// read back, in decimals with a point from 1e-4 to below 1e16
// (3456610000.0, 20.0, 0.02, 0.0), else in exponent form (1e-05).
std::string header_number(double x) {
    const double a = std::fabs(x);
    if (!(a == 0 || (a >= 1e-4 && a < 1e16))) return shortest(x);
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, x, std::chars_format::fixed);
    std::string s(b, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// A time as the data centres write it, microseconds and Z; more digits
// where six do not read back as t; "N/A" for no start, the year 2599 for
// an open end (both read back so).
std::string time_text(Time t) {
    if (t == kNoStart) return "N/A";
    if (t == kOpenEnd) return "2599-12-31T23:59:59.000000Z";
    std::string s = format_time(t);
    const auto point = s.find('.');
    const std::size_t digits = point == std::string::npos ? 0 : s.size() - point - 1;
    if (digits < 6) s += (point == std::string::npos ? "." : "") + std::string(6 - digits, '0');
    return s + "Z";
}

// One line of header text: control characters as blanks, trimmed.
std::string one_line(std::string_view s) {
    std::string out;
    for (char c : s) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c);
    return std::string(trim(out));
}

// The SI name of a ground motion's unit.
const char *si_unit(UnitKind k) {
    return k == UnitKind::Velocity ? "M/S" : k == UnitKind::Acceleration ? "M/S**2" : "M";
}

// The block of one channel, in memory until whole.
struct Block {
    std::vector<Cplx> zeros, poles;
    double a0 = 1;
    double constant = 1;
    std::string input_unit;
    std::vector<std::pair<std::string, std::string>> headers;
};

class SacPzWriter : public DocumentWriter {
public:
    SacPzWriter(std::ostream &out, const WriteOptions &o) : out_(out), created_(o.created) {}

    void add(const Channel &c) override {
        const Block b = block_of(c);
        std::ostringstream t;
        if (written_++) t << "\n\n";
        const std::string rule = "* " + std::string(50, '*') + "\n";
        t << rule;
        for (const auto &[key, value] : b.headers) {
            char k[16];
            std::snprintf(k, sizeof k, "%-11s", key.c_str());
            t << "* " << k << " : " << value << "\n";
        }
        t << rule;
        t << "ZEROS " << b.zeros.size() << "\n";
        for (const Cplx &z : b.zeros) t << " " << exponent_text(z.re, true) << " " << exponent_text(z.im, true) << "\n";
        t << "POLES " << b.poles.size() << "\n";
        for (const Cplx &p : b.poles) t << " " << exponent_text(p.re, true) << " " << exponent_text(p.im, true) << "\n";
        t << "CONSTANT " << exponent_text(b.constant, false) << "\n";
        out_ << t.str();
    }

    void finish() override { out_.flush(); }

private:
    std::ostream &out_;
    std::string created_;
    int written_ = 0;

    // Refusals name the epoch, or the stage and its place in the file.
    [[noreturn]] static void refuse(const Channel &c, const std::string &what) {
        fail(Code::Unwritable, epoch_name(c) + ": no SAC pole-zero file: " + what);
    }
    [[noreturn]] static void refuse(const Channel &c, std::size_t i, const std::string &what) {
        const Stage &s = c.stages[i];
        const std::string at = !s.where.empty() ? s.where : channel_code(c) + " stage " + std::to_string(s.sequence);
        fail(Code::Unwritable, at + ": no SAC pole-zero file: " + what);
    }

    // A value per one input unit as per one SI unit of a ground motion
    // (NM/S: times 1e9), with its unit: the input unit as named, or the SI
    // one where it was scaled.
    static std::pair<double, std::string> per_si(double x, std::string_view unit) {
        const UnitInfo u = classify_unit(unit);
        if (u.kind == UnitKind::Displacement || u.kind == UnitKind::Velocity || u.kind == UnitKind::Acceleration)
            if (u.si != 1) return {x / u.si, si_unit(u.kind)};
        return {x, unit_name(unit)};
    }

    Block block_of(const Channel &c) const {
        Block b;
        if (c.stages.empty()) refuse(c, "the epoch has no stages");
        std::string stages;  // the stages written, for COMMENT
        const Stage *first = nullptr;
        if (c.gains_in_constant) {
            // Read from a SAC PZ file: its one stage, CONSTANT as it was.
            const Stage &s = c.stages.front();
            b.zeros = s.zeros;
            b.poles = s.poles;
            b.constant = s.normalization;
            b.a0 = c.stated_a0;
            b.input_unit = s.input_units;
            first = &s;
        } else {
            for (std::size_t i = 0; i < c.stages.size(); ++i) {
                const Stage &s = c.stages[i];
                if (s.kind == Kind::FAP || s.kind == Kind::FAP2)
                    refuse(c, i, "a response list, which a SAC pole-zero file cannot hold");
                if (s.kind == Kind::POLYNOMIAL)
                    refuse(c, i, "a polynomial, which a SAC pole-zero file cannot hold");
                if (s.kind != Kind::PAZ || !s.apply) continue;
                // CONSTANT would be 0 or not a number: no response.
                if (s.normalization == 0 || !std::isfinite(s.normalization))
                    refuse(c, i, "its A0 is " + shortest(s.normalization) + ", and CONSTANT (A0 times the sensitivity) would be " +
                                     (s.normalization == 0 ? "0" : "no finite number"));
                const double k = s.transfer_hz ? kTwoPi : 1.0;
                for (const Cplx &z : s.zeros) b.zeros.push_back({z.re * k, z.im * k});
                for (const Cplx &p : s.poles) b.poles.push_back({p.re * k, p.im * k});
                b.a0 *= s.normalization *
                        std::pow(k, static_cast<double>(s.poles.size()) - static_cast<double>(s.zeros.size()));
                stages += (stages.empty() ? "" : ", ") + std::to_string(s.sequence);
                if (!first) first = &s;
            }
            if (!first) refuse(c, "the chain has no analog pole-zero stage");
            if (!c.has_sensitivity) refuse(c, "it states no overall sensitivity (CONSTANT is A0 times the sensitivity)");
            if (c.sensitivity == 0) refuse(c, "it states a sensitivity of 0");
        }
        // One zero at the origin per order from the input to displacement.
        const UnitInfo in = classify_unit(c.input_units);
        UnitConversion to_m;
        const bool motion = !c.gains_in_constant && in.kind != UnitKind::Other &&
                            unit_conversion(in, UnitKind::Displacement, to_m);
        // A SAC PZ block restates its SENSITIVITY as it was read.
        auto [sens, sens_unit] = c.gains_in_constant ? std::pair<double, std::string>{c.sensitivity, unit_name(c.input_units)}
                                                     : per_si(c.sensitivity, c.input_units);
        if (!c.sensitivity_units.empty()) sens_unit = c.sensitivity_units;
        if (motion) b.zeros.insert(b.zeros.begin(), static_cast<std::size_t>(to_m.power), Cplx{});
        if (!c.gains_in_constant) {
            b.input_unit = motion ? "M" : unit_name(c.input_units);
            b.constant = b.a0 * sens;
        }
        if (!std::isfinite(b.constant)) refuse(c, "its CONSTANT is " + shortest(b.constant) + ", not a finite number");
        for (const auto *list : {&b.zeros, &b.poles})
            for (const Cplx &z : *list)
                if (!std::isfinite(z.re) || !std::isfinite(z.im))
                    refuse(c, "a pole or zero in rad/s is not a finite number");

        auto &h = b.headers;
        h.emplace_back("NETWORK", one_line(c.net));
        h.emplace_back("STATION", one_line(c.sta));
        h.emplace_back("LOCATION", c.loc.empty() ? "--" : one_line(c.loc));
        h.emplace_back("CHANNEL", one_line(c.cha));
        h.emplace_back("CREATED", created_.empty() ? time_text(now_utc()) : created_);
        h.emplace_back("START", time_text(c.start));
        h.emplace_back("END", time_text(c.end));
        if (!first->description.empty()) h.emplace_back("DESCRIPTION", one_line(first->description));
        const std::pair<const char *, double> place[] = {{"LATITUDE", c.latitude},   {"LONGITUDE", c.longitude},
                                                         {"ELEVATION", c.elevation}, {"DEPTH", c.depth},
                                                         {"DIP (SEED)", c.dip},      {"AZIMUTH", c.azimuth}};
        for (const auto &[key, x] : place)
            if (std::isfinite(x)) h.emplace_back(key, header_number(x));
        if (const double rate = c.sample_rate > 0 ? c.sample_rate : output_rate(c); rate > 0)
            h.emplace_back("SAMPLE RATE", header_number(rate));
        h.emplace_back("INPUT UNIT", one_line(b.input_unit));
        h.emplace_back("OUTPUT UNIT", one_line(unit_name(c.output_units)));
        const std::string &inst = !c.sensor.empty() ? c.sensor : c.insname;
        if (!inst.empty()) h.emplace_back("INSTTYPE", one_line(inst));
        if (!c.gains_in_constant && first->has_gain) {
            const auto [g, unit] = per_si(first->gain, first->input_units.empty() ? c.input_units : first->input_units);
            if (std::isfinite(g)) h.emplace_back("INSTGAIN", header_number(g) + " (" + one_line(unit) + ")");
        }
        if (!stages.empty())
            h.emplace_back("COMMENT", std::string("poles and zeros of analog stage") +
                                          (stages.find(',') == std::string::npos ? " " : "s ") + stages);
        if (c.has_sensitivity) {
            std::string v = header_number(sens) + " (" + one_line(sens_unit) + ")";
            if (c.sensitivity_frequency != 0) v += " at " + header_number(c.sensitivity_frequency) + " Hz";
            h.emplace_back("SENSITIVITY", v);
        }
        if (std::isfinite(b.a0)) h.emplace_back("A0", header_number(b.a0));
        return b;
    }
};

} // namespace

std::unique_ptr<DocumentWriter> sacpz_writer(std::ostream &out, const WriteOptions &o) {
    return std::make_unique<SacPzWriter>(out, o);
}

} // namespace resp
