// xml_writer.cpp - channel epochs written as one FDSN StationXML 1.2
// document.
//
// Epochs of one network that follow each other share one Network element,
// and of one station one Station element: the writer keeps only the codes
// of the elements it has open, so a document of any size is written in the
// memory of one epoch.  Each epoch is made in full as text before any of it
// is written, so that an epoch the format cannot hold leaves nothing behind.
//
// What the schema requires and a source may not state is written as a
// placeholder: a coordinate the source does not state as 0, a station's
// place as that of its first channel, its site name as its code.  Free text
// keeps what XML 1.0 can hold; a control character it cannot hold, or a byte
// that is not UTF-8, becomes U+FFFD.  Codes are never altered: a code that
// XML cannot hold makes the epoch unwritable.
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "channel/rules.hpp"
#include "eval/gains.hpp"
#include "response.h"
#include "write/writer.hpp"

namespace resp {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the UTF-8 character XML 1.0 can hold at s[i], or 0.
std::size_t xml_char_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    std::size_t n;
    unsigned long v;
    if (c >= 0xC2 && c <= 0xDF) n = 2, v = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, v = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, v = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        v = v << 6 | (b(i + k) & 0x3F);
    }
    const bool shortest_form = n == 2 || (n == 3 && v >= 0x800) || (n == 4 && v >= 0x10000);
    const bool allowed = (v < 0xD800 || (v > 0xDFFF && v < 0xFFFE)) || (v >= 0x10000 && v <= 0x10FFFF);
    return shortest_form && allowed ? n : 0;
}

// s escaped for element text and attribute values alike: the five
// characters XML gives meaning, and tab, line feed and carriage return as
// references (an attribute's white space is otherwise normalised, and a
// carriage return is read as a line feed).  A character XML 1.0 cannot hold
// is replaced, or with codes makes the text unwritable (*bad set).
std::string escaped(std::string_view s, bool *bad = nullptr) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = xml_char_at(s, i);
        if (n == 0) {
            if (bad) *bad = true;
            out += kReplacement;
            ++i;
            continue;
        }
        switch (s[i]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out.append(s.substr(i, n));
        }
        i += n;
    }
    return out;
}

// One epoch's element, made as text: every failure names the epoch and the
// stage (refuse).
class EpochText {
public:
    explicit EpochText(const Channel &c) : c_(c), code_(channel_code(c)) {}

    std::string text;

    // <name>value</name> of a number, indented by depth.
    void number(int depth, const char *name, double v, const std::string &attrs = {}) {
        element(depth, name, num(v, name), attrs);
    }
    void element(int depth, const char *name, const std::string &escaped_value, const std::string &attrs = {}) {
        indent(depth);
        text += "<";
        text += name;
        text += attrs;
        text += ">";
        text += escaped_value;
        text += "</";
        text += name;
        text += ">\n";
    }
    void open(int depth, const std::string &tag) {
        indent(depth);
        text += "<" + tag + ">\n";
    }
    void close(int depth, const char *name) {
        indent(depth);
        text += "</";
        text += name;
        text += ">\n";
    }
    void indent(int depth) { text.append(static_cast<std::size_t>(2 * depth), ' '); }

    // A number of the document: finite, in its shortest text.
    std::string num(double v, const char *what) const {
        if (!std::isfinite(v)) refuse(std::string(what) + ": not a finite number");
        return shortest(v);
    }
    // A number the schema bounds: within [lo, hi] (hi excluded unless
    // hi_included).
    double bounded(double v, const char *what, double lo, double hi, bool hi_included) const {
        if (!(v >= lo && (hi_included ? v <= hi : v < hi)))
            refuse(std::string(what) + " " + shortest(v) + " lies outside " + shortest(lo) + " to " + shortest(hi) +
                   (hi_included ? "" : " (excluded)") + ", where StationXML holds it");
        return v;
    }

    // The text of a time that parse_iso_time reads back to the same time.
    std::string date(Time t) const {
        std::string s = format_time(t) + "Z";
        Time back;
        if (!parse_iso_time(s, back) || back != t) refuse("the time " + format_time(t) + " has no StationXML date");
        return s;
    }

    [[noreturn]] void refuse(const std::string &what) const {
        std::string where = code_;
        if (stage_ >= 0) where += " stage " + std::to_string(c_.stages[static_cast<std::size_t>(stage_)].sequence);
        fail(Code::Unwritable, where + ": StationXML cannot hold it: " + what);
    }

    void channel(int depth);

private:
    const Channel &c_;
    const std::string code_;
    long stage_ = -1;  // index of the stage being written, for messages
    // The channel as StationXML's reader takes the document back: its gains
    // and sensitivity as written (settle_gains).
    Channel read_;
    void settle_gains();

    void units(int depth, const char *which, const std::string &name, const std::string &description) {
        open(depth, which);
        element(depth + 1, "Name", escaped(name));
        if (!description.empty()) element(depth + 1, "Description", escaped(description));
        close(depth, which);
    }
    void filter_start(int depth, const char *element_name, const Stage &s) {
        std::string tag = element_name;
        if (!s.description.empty()) tag += " name=\"" + escaped(s.description) + "\"";
        open(depth, tag);
        units(depth + 1, "InputUnits", s.input_units, s.input_units_description);
        units(depth + 1, "OutputUnits", s.output_units, s.output_units_description);
    }
    // A value with its error as the attributes plusError and minusError
    // (the same), left out where the error is +0.
    std::string error_attrs(double err, const char *what) const {
        if (err == 0 && !std::signbit(err)) return {};
        const std::string e = num(err, what);
        return " plusError=\"" + e + "\" minusError=\"" + e + "\"";
    }
    void roots(int depth, const char *name, const std::vector<Cplx> &v, const std::vector<Cplx> &err) {
        for (std::size_t k = 0; k < v.size(); ++k) {
            const Cplx e = k < err.size() ? err[k] : Cplx{};
            open(depth, std::string(name) + " number=\"" + std::to_string(k) + "\"");
            number(depth + 1, "Real", v[k].re, error_attrs(e.re, name));
            number(depth + 1, "Imaginary", v[k].im, error_attrs(e.im, name));
            close(depth, name);
        }
    }
    void coefficients(int depth, const char *name, const std::vector<double> &v, const std::vector<double> &err) {
        for (std::size_t k = 0; k < v.size(); ++k)
            number(depth, name, v[k],
                   " number=\"" + std::to_string(k) + "\"" + error_attrs(k < err.size() ? err[k] : 0.0, name));
    }
    void stage(int depth, const Stage &s);
    void poles_zeros(int depth, const Stage &s, const char *type);
    void fir(int depth, const Stage &s);
    void response_list(int depth, const Stage &s);
    void polynomial(int depth, const Stage &s);
};

void EpochText::poles_zeros(int depth, const Stage &s, const char *type) {
    filter_start(depth, "PolesZeros", s);
    element(depth + 1, "PzTransferFunctionType", type);
    number(depth + 1, "NormalizationFactor", s.normalization);
    number(depth + 1, "NormalizationFrequency", s.frequency);
    roots(depth + 1, "Zero", s.zeros, s.zero_errors);
    roots(depth + 1, "Pole", s.poles, s.pole_errors);
    close(depth, "PolesZeros");
}

// An FIR without a denominator as FIR, the taps as the source gives them
// (the first half of a symmetric filter, whose taps mirror exactly); with
// one, as digital Coefficients.
void EpochText::fir(int depth, const Stage &s) {
    if (!s.den.empty()) {
        filter_start(depth, "Coefficients", s);
        element(depth + 1, "CfTransferFunctionType", "DIGITAL");
        coefficients(depth + 1, "Numerator", s.num, s.num_errors);
        coefficients(depth + 1, "Denominator", s.den, s.den_errors);
        close(depth, "Coefficients");
        return;
    }
    const std::size_t n = s.num.size();
    std::size_t given = n;
    const char *symmetry = "NONE";
    const bool odd = s.symmetry == Symmetry::Odd && n % 2 == 1, even = s.symmetry == Symmetry::Even && n % 2 == 0;
    if (odd || even) {
        bool mirrored = true;
        for (std::size_t k = 0; k < n / 2 && mirrored; ++k)
            mirrored = std::bit_cast<std::uint64_t>(s.num[k]) == std::bit_cast<std::uint64_t>(s.num[n - 1 - k]) &&
                       (k >= s.num_errors.size() || n - 1 - k >= s.num_errors.size() ||
                        std::bit_cast<std::uint64_t>(s.num_errors[k]) ==
                            std::bit_cast<std::uint64_t>(s.num_errors[n - 1 - k]));
        if (mirrored) {
            given = odd ? (n + 1) / 2 : n / 2;
            symmetry = odd ? "ODD" : "EVEN";
        }
    }
    if (s.symmetry != Symmetry::None && symmetry[0] == 'N')
        refuse("an FIR marked symmetric whose taps do not mirror");
    if (s.has_midpoint && std::bit_cast<std::uint64_t>(s.midpoint) != std::bit_cast<std::uint64_t>(default_midpoint(s)))
        refuse("an FIR midpoint of " + shortest(s.midpoint) + " samples, where a reader takes " +
               shortest(default_midpoint(s)) + " (StationXML states none)");
    filter_start(depth, "FIR", s);
    element(depth + 1, "Symmetry", symmetry);
    for (std::size_t k = 0; k < given; ++k)
        number(depth + 1, "NumeratorCoefficient", s.num[k],
               " i=\"" + std::to_string(k) + "\"" +
                   error_attrs(k < s.num_errors.size() ? s.num_errors[k] : 0.0, "NumeratorCoefficient"));
    close(depth, "FIR");
}

// Rows of amplitude and phase, each error as the upper (plusError) and the
// lower (minusError) bound.
void EpochText::response_list(int depth, const Stage &s) {
    filter_start(depth, "ResponseList", s);
    const bool two = s.kind == Kind::FAP2;
    for (std::size_t k = 0; k < s.freqs.size(); ++k) {
        auto bounds = [&](const std::vector<double> &hi, const std::vector<double> &lo, const char *what) {
            const double h = k < hi.size() ? hi[k] : 0.0, l = two && k < lo.size() ? lo[k] : h;
            return " plusError=\"" + num(h, what) + "\" minusError=\"" + num(l, what) + "\"";
        };
        open(depth + 1, "ResponseListElement");
        number(depth + 2, "Frequency", s.freqs[k]);
        number(depth + 2, "Amplitude", s.amps[k], bounds(s.amp_errors, s.amp_errors_low, "Amplitude"));
        number(depth + 2, "Phase", bounded(s.phases[k], "a phase", -360, 360, true),
               bounds(s.phase_errors, s.phase_errors_low, "Phase"));
        close(depth + 1, "ResponseListElement");
    }
    close(depth, "ResponseList");
}

// A Maclaurin polynomial; the bounds of its approximation, which the
// channel model does not carry, as 0.  The schema gives a polynomial stage
// no gain: one the source states is not written.
void EpochText::polynomial(int depth, const Stage &s) {
    if (s.coefficients.empty()) refuse("a polynomial without coefficients");
    if (s.decimation.present) refuse("a polynomial stage with a decimation (StationXML gives a polynomial none)");
    filter_start(depth, "Polynomial", s);
    element(depth + 1, "ApproximationType", "MACLAURIN");
    for (const char *bound : {"FrequencyLowerBound", "FrequencyUpperBound", "ApproximationLowerBound",
                              "ApproximationUpperBound", "MaximumError"})
        element(depth + 1, bound, "0");
    coefficients(depth + 1, "Coefficient", s.coefficients, {});
    close(depth, "Polynomial");
}

// The gains written.  StationXML is read with the field's gain rules and
// requires a stage gain; its sensitivity is per the channel's input unit.
// A stage that states no gain is given the one the source's rules start
// from, at the reference frequency the document has; a sensitivity stated
// per another unit (SAC PZ: M/S beside an input in M) is not written.
// Every stage must then take, under the field's rules, the rule and gain
// the source's rules give it: where none can, the epoch is unwritable.
void EpochText::settle_gains() {
    read_ = c_;
    read_.gain_rules = GainRules::Field;
    read_.gains_in_constant = false;
    if (!c_.sensitivity_units.empty()) read_.has_sensitivity = false;
    const double fs = reference_frequency(read_);
    for (std::size_t i = 0; i < read_.stages.size(); ++i) {
        Stage &r = read_.stages[i];
        if (r.kind == Kind::POLYNOMIAL) {
            r.has_gain = false, r.gain = 1, r.gain_frequency = 0;
        } else if (!r.has_gain) {
            r.has_gain = true;
            r.gain = gain_choice(c_, c_.stages[i], c_.gain_rules).gain;
            r.gain_frequency = fs;
        }
    }
    for (std::size_t i = 0; i < read_.stages.size(); ++i) {
        stage_ = static_cast<long>(i);
        if (read_.stages[i].kind == Kind::POLYNOMIAL) continue;
        const GainChoice want = gain_choice(c_, c_.stages[i], c_.gain_rules),
                         got = gain_choice(read_, read_.stages[i], GainRules::Field);
        if (got.rule == want.rule && got.gain == want.gain &&
            (want.rule != GainRule::AtGain || got.frequency == want.frequency))
            continue;
        if (c_.stages[i].has_gain)
            refuse("the source asks for its stages as written, and the field's gain rules, with which StationXML is "
                   "read, take this one '" + std::string(gain_rule_name(got.rule)) + "'");
        refuse("the stage states no gain, which the schema requires, and any gain written changes its value under "
               "the gain rules (written at the reference frequency " + shortest(fs) + " Hz, the rules take it '" +
               gain_rule_name(got.rule) + "', the source's '" + gain_rule_name(want.rule) + "')");
    }
    stage_ = -1;
}

void EpochText::stage(int depth, const Stage &s) {
    if (s.sequence < 0) refuse("a negative stage number");
    open(depth, "Stage number=\"" + std::to_string(s.sequence) + "\"");
    switch (s.kind) {
    case Kind::PAZ: poles_zeros(depth + 1, s, s.transfer_hz ? "LAPLACE (HERTZ)" : "LAPLACE (RADIANS/SECOND)"); break;
    case Kind::IIR: poles_zeros(depth + 1, s, "DIGITAL (Z-TRANSFORM)"); break;
    case Kind::FIR: fir(depth + 1, s); break;
    case Kind::FAP:
    case Kind::FAP2: response_list(depth + 1, s); break;
    case Kind::POLYNOMIAL:
        polynomial(depth + 1, s);
        close(depth, "Stage");
        return;
    }
    if (s.decimation.present) {
        const Decimation &d = s.decimation;
        open(depth + 1, "Decimation");
        number(depth + 2, "InputSampleRate", d.rate);
        element(depth + 2, "Factor", std::to_string(d.factor));
        element(depth + 2, "Offset", std::to_string(d.offset));
        number(depth + 2, "Delay", d.delay);
        number(depth + 2, "Correction", d.correction);
        close(depth + 1, "Decimation");
    }
    const Stage &r = read_.stages[static_cast<std::size_t>(stage_)];
    open(depth + 1, "StageGain");
    number(depth + 2, "Value", r.gain);
    number(depth + 2, "Frequency", r.gain_frequency);
    close(depth + 1, "StageGain");
    close(depth, "Stage");
}

void EpochText::channel(int depth) {
    const Channel &c = c_;
    bool bad = false;
    std::string tag = "Channel code=\"" + escaped(c.cha, &bad) + "\" locationCode=\"" + escaped(c.loc, &bad) + "\"";
    if (bad) refuse("a code with a character XML 1.0 cannot hold");
    if (!std::isinf(c.start)) tag += " startDate=\"" + date(c.start) + "\"";
    if (!std::isinf(c.end)) tag += " endDate=\"" + date(c.end) + "\"";
    open(depth, tag);
    // Required, 0 where the source does not state them.
    auto place = [&](const char *name, double v, double lo, double hi, bool hi_included) {
        const double x = std::isnan(v) ? 0.0 : v;
        number(depth + 1, name, std::isnan(lo) ? x : bounded(x, name, lo, hi, hi_included));
    };
    place("Latitude", c.latitude, -90, 90, false);
    place("Longitude", c.longitude, -180, 180, true);
    place("Elevation", c.elevation, kUnstated, 0, false);
    place("Depth", c.depth, kUnstated, 0, false);
    if (!std::isnan(c.azimuth)) number(depth + 1, "Azimuth", bounded(c.azimuth, "Azimuth", 0, 360, false));
    if (!std::isnan(c.dip)) number(depth + 1, "Dip", bounded(c.dip, "Dip", -90, 90, true));
    if (c.sample_rate > 0) number(depth + 1, "SampleRate", c.sample_rate);
    // The sensor's description, else the instrument's name where it is not
    // the channel code the readers fall back on.
    const std::string &sensor = !c.sensor.empty() ? c.sensor : c.insname != c.cha ? c.insname : c.sensor;
    if (!sensor.empty()) {
        open(depth + 1, "Sensor");
        element(depth + 2, "Description", escaped(sensor));
        close(depth + 1, "Sensor");
    }
    if (!c.datalogger.empty()) {
        open(depth + 1, "DataLogger");
        element(depth + 2, "Description", escaped(c.datalogger));
        close(depth + 1, "DataLogger");
    }
    settle_gains();
    open(depth + 1, "Response");
    if (read_.has_sensitivity) {
        open(depth + 2, "InstrumentSensitivity");
        number(depth + 3, "Value", c.sensitivity);
        number(depth + 3, "Frequency", c.sensitivity_frequency);
        units(depth + 3, "InputUnits", c.input_units, c.input_units_description);
        units(depth + 3, "OutputUnits", c.output_units, c.output_units_description);
        close(depth + 2, "InstrumentSensitivity");
    }
    for (std::size_t i = 0; i < c.stages.size(); ++i) {
        stage_ = static_cast<long>(i);
        stage(depth + 2, c.stages[i]);
    }
    stage_ = -1;
    close(depth + 1, "Response");
    close(depth, "Channel");
}

class XmlWriter final : public DocumentWriter {
public:
    XmlWriter(std::ostream &out, const WriteOptions &o)
        : out_(out), created_(created_time(o)) {}

    void add(const Channel &c) override {
        if (c.net.empty() || c.sta.empty() || c.cha.empty())
            fail(Code::Unwritable, channel_code(c) +
                 ": StationXML cannot hold it: a channel needs its network, station and channel codes");
        if (c.stages.empty()) fail(Code::Unwritable, channel_code(c) + ": StationXML cannot hold it: no stages");
        EpochText e(c);
        bool bad = false;
        const std::string net = escaped(c.net, &bad), sta = escaped(c.sta, &bad);
        if (bad) e.refuse("a code with a character XML 1.0 cannot hold");
        std::string head;
        const bool new_network = !open_ || c.net != net_;
        const bool new_station = new_network || c.sta != sta_;
        if (open_ && new_station) head += "    </Station>\n";
        if (open_ && new_network) head += "  </Network>\n";
        if (!started_) head += header();
        if (new_network) head += "  <Network code=\"" + net + "\">\n";
        if (new_station) {
            // The station where its first channel is; 0 where that is not stated.
            EpochText s(c);
            s.open(2, "Station code=\"" + sta + "\"");
            auto at = [&](const char *name, double v) { s.number(3, name, std::isnan(v) ? 0.0 : v); };
            at("Latitude", c.latitude);
            at("Longitude", c.longitude);
            at("Elevation", c.elevation);
            s.open(3, "Site");
            s.element(4, "Name", sta);
            s.close(3, "Site");
            head += s.text;
        }
        e.channel(3);
        out_ << head << e.text;
        started_ = open_ = true;
        net_ = c.net;
        sta_ = c.sta;
    }

    void finish() override {
        if (!started_) fail(Code::Selection, "no channel epoch to write");
        out_ << "    </Station>\n  </Network>\n</FDSNStationXML>\n";
    }

private:
    std::ostream &out_;
    const std::string created_;
    bool started_ = false, open_ = false;
    std::string net_, sta_;  // of the Network and Station elements open

    std::string header() const {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.2\">\n"
               "  <Source>response library</Source>\n"
               "  <Module>response library " RESPONSE_VERSION "</Module>\n"
               "  <Created>" + escaped(created_) + "</Created>\n";
    }
};

} // namespace

std::unique_ptr<DocumentWriter> stationxml_writer(std::ostream &out, const WriteOptions &o) {
    return std::make_unique<XmlWriter>(out, o);
}

} // namespace resp
