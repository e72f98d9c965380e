// json_writer.cpp - a channel epoch written as a response/1 JSON document
// (docs/json-format.md) that loads back to the same records and values,
// bit for bit, and keeps the channel's code, epoch, place and descriptions.
//
// The stages are written as finish_channel leaves them (a gain-only stage
// as the one-tap FIR or rootless PAZ it became, an FIR's rate and midpoint
// as evaluation takes them), with "gain_rules", so that the document
// evaluates as its source.  Texts, error lists of positive zeros only and
// zero delays and corrections are left out where the reader's defaults are
// the same.  A document holds one epoch.
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "write/writer.hpp"

namespace resp {
namespace {

// Whether s is well-formed UTF-8 (the reader requires it).
bool utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the length of the sequence: 0xC3 >> 5 is 6, so two
        // bytes. A continuation byte (0x80 to 0xBF) in lead position matches no case and gets 0,
        // which the next line refuses.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A sequence cut off by the end of the text fails here, before its later bytes are read.
        // 0xC0 and 0xC1 could only encode ASCII in two bytes, which UTF-8 forbids.
        if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        if (n > 1) {
            // The second byte has a narrower range after some leads: E0 and F0 exclude overlong
            // forms, ED the surrogates, F4 what lies above U+10FFFF. The leads F5 to F7 pass the
            // length test above, so they are refused here.
            const unsigned char d = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
                (c == 0xF4 && d > 0x8F) || c > 0xF4)
                return false;
        }
        i += n;
    }
    return true;
}

// Positive zeros only: what the reader takes a missing error list for.
bool zeros(std::span<const double> v) {
    // -0.0 == 0 holds, so only the sign bit tells a negative zero, which must be written to load
    // back bit for bit. A NaN is no zero either and goes on to num, which refuses it. An empty
    // list counts as zeros and is left out.
    for (double x : v)
        if (!(x == 0 && !std::signbit(x))) return false;
    return true;
}
bool zeros(std::span<const Cplx> v) {
    for (const Cplx &z : v)
        if (!(z.re == 0 && !std::signbit(z.re) && z.im == 0 && !std::signbit(z.im))) return false;
    return true;
}

// The keys of one object, each as "key": value.
class Object {
public:
    // The place given here opens the message of each refusal, so it should tell the user which
    // epoch or stage cannot be written.
    explicit Object(std::string where) : where_(std::move(where)) {}

    void text(const char *key, std::string_view v, bool always = false) {
        if (v.empty() && !always) return;
        if (!utf8(v) || v.find('\0') != std::string_view::npos)
            refuse(std::string("the ") + key + " " + quote(v) + " is not UTF-8 text without NUL, which a JSON document holds");
        std::string s = "\"";
        for (char ch : v) {
            // Compared as unsigned: where char is signed, the bytes of a multibyte character are
            // negative and would be escaped as control characters. As it is they are copied
            // unchanged.
            const unsigned char c = static_cast<unsigned char>(ch);
            if (ch == '"' || ch == '\\') s += '\\', s += ch;
            else if (c < 0x20) {
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04x", c);
                s += b;
            } else s += ch;
        }
        put(key, s + "\"");
    }
    void number(const char *key, double x) { put(key, num(key, x)); }
    void integer(const char *key, long long n) { put(key, std::to_string(n)); }
    void numbers(const char *key, std::span<const double> v) {
        std::string s = "[";
        for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + num(key, v[i]);
        put(key, s + "]");
    }
    void pairs(const char *key, std::span<const Cplx> v) {
        std::string s = "[";
        for (std::size_t i = 0; i < v.size(); ++i) s += std::string(i ? ", " : "") + "[" + num(key, v[i].re) + ", " + num(key, v[i].im) + "]";
        put(key, s + "]");
    }
    // The value goes in unescaped, so it must already be valid JSON: a quoted fixed name or an
    // array built from stage objects.
    void raw(const char *key, const std::string &json) { put(key, json); }
    // The units of a channel or of a stage, which both name alike.
    template <class T> void units(const T &x) {
        text("input_units", x.input_units);
        text("output_units", x.output_units);
        text("input_units_description", x.input_units_description);
        text("output_units_description", x.output_units_description);
    }

    // Keys come out in the order they were put, with the separator only between them; the caller
    // adds the braces.
    std::string joined(const char *between) const {
        std::string s;
        for (std::size_t i = 0; i < keys_.size(); ++i) s += (i ? between : "") + keys_[i];
        return s;
    }

private:
    std::string where_;
    std::vector<std::string> keys_;

    // Keys are not checked for duplicates or escaped: callers put each one once, with a plain
    // literal name.
    void put(const char *key, const std::string &value) { keys_.push_back(std::string("\"") + key + "\": " + value); }

    [[noreturn]] void refuse(const std::string &what) const { fail(Code::Unwritable, where_ + ": " + what); }

    // JSON has no NaN or infinity; "-0" would read as the integer 0.
    std::string num(const char *key, double x) const {
        if (!std::isfinite(x))
            refuse(std::string(key) + " is " + shortest(x) + ", and a JSON document holds only finite numbers");
        std::string s = shortest(x);
        return s == "-0" ? "-0.0" : s;
    }
};

std::string stage_object(const Channel &c, const Stage &s) {
    // A stage that does not know its place in its source is named in refusals by channel code and
    // sequence number.
    Object o(!s.where.empty() ? s.where : channel_code(c) + " stage " + std::to_string(s.sequence));
    o.raw("type", std::string("\"") + kind_name(s.kind) + "\"");
    o.integer("sequence", s.sequence);
    o.integer("apply", s.apply);
    o.text("description", s.description);
    o.text("author", s.author);
    if (s.has_gain) {
        o.number("gain", s.gain);
        o.number("gain_frequency", s.gain_frequency);
    }
    o.units(s);
    switch (s.kind) {
    case Kind::PAZ:
    case Kind::IIR:
        // Only a PAZ names the unit of its transfer function, and only an IIR can carry a sample
        // rate; the other keys are common to both.
        if (s.kind == Kind::PAZ) o.raw("transfer", s.transfer_hz ? "\"Hz\"" : "\"rad/s\"");
        if (s.kind == Kind::IIR && s.samplerate > 0) o.number("samplerate", s.samplerate);
        o.number("normalization", s.normalization);
        o.number("frequency", s.frequency);
        o.pairs("poles", s.poles);
        if (!zeros(s.pole_errors)) o.pairs("pole_errors", s.pole_errors);
        o.pairs("zeros", s.zeros);
        if (!zeros(s.zero_errors)) o.pairs("zero_errors", s.zero_errors);
        break;
    case Kind::FIR:
        // Without a rate only where the stage's value needs none.
        if (s.samplerate > 0) o.number("samplerate", s.samplerate);
        o.integer("decimation_factor", s.dec_factor);
        o.integer("decimation_offset", s.dec_offset);
        o.number("midpoint", s.midpoint);
        o.numbers("numerator", s.num);
        if (!zeros(s.num_errors)) o.numbers("numerator_errors", s.num_errors);
        if (!s.den.empty()) o.numbers("denominator", s.den);
        if (!zeros(s.den_errors)) o.numbers("denominator_errors", s.den_errors);
        o.raw("symmetry", std::string("\"") + symmetry_name(s.symmetry) + "\"");
        break;
    case Kind::FAP:
    case Kind::FAP2: {
        o.numbers("frequencies", s.freqs);
        o.numbers("amplitudes", s.amps);
        o.numbers("phases", s.phases);
        // For FAP2 the plain error lists hold the high side and the _low lists the other; a FAP
        // has one list for both, under the unsuffixed key.
        const bool two = s.kind == Kind::FAP2;
        if (!zeros(s.amp_errors)) o.numbers(two ? "amplitude_errors_high" : "amplitude_errors", s.amp_errors);
        if (two && !zeros(s.amp_errors_low)) o.numbers("amplitude_errors_low", s.amp_errors_low);
        if (!zeros(s.phase_errors)) o.numbers(two ? "phase_errors_high" : "phase_errors", s.phase_errors);
        if (two && !zeros(s.phase_errors_low)) o.numbers("phase_errors_low", s.phase_errors_low);
        break;
    }
    case Kind::POLYNOMIAL: o.numbers("coefficients", s.coefficients); break;
    }
    if (s.kind == Kind::FIR || s.kind == Kind::IIR) {
        // Taken as a list of one, so that the same test applies: a delay of -0.0 is written, and a
        // NaN reaches num and is refused.
        if (!zeros(std::span<const double>(&s.delay, 1))) o.number("delay", s.delay);
        if (!zeros(std::span<const double>(&s.correction, 1))) o.number("correction", s.correction);
    }
    return "  {" + o.joined(",\n   ") + "}";
}

// Takes one add and then finish, in that order; either fails when the count of epochs is not one.
class JsonWriter : public DocumentWriter {
public:
    explicit JsonWriter(std::ostream &out) : out_(out) {}

    // The whole object is built in memory and streamed in one go at the end, so an epoch refused
    // on the way leaves nothing in the output.
    void add(const Channel &c) override {
        const std::string where = epoch_name(c);
        if (written_)
            fail(Code::Unwritable, where + ": a JSON document holds one channel epoch, and this is the second: "
                                           "select one (FILE#SELECTOR)");
        Object o(where);
        o.raw("format", "\"response/1\"");
        o.raw("gain_rules", std::string("\"") + gain_rules_name(c.gain_rules) + "\"");
        if (c.gains_in_constant) o.integer("gains_in_constant", 1);
        o.text("network", c.net);
        o.text("station", c.sta);
        o.text("location", c.loc);
        o.text("channel", c.cha);
        for (const auto &[key, t] : {std::pair<const char *, Time>{"start", c.start}, {"end", c.end}}) {
            // An infinite bound is an open one, told by the absence of its key.
            if (std::isinf(t)) continue;
            Time back = 0;
            const std::string text = format_time(t);
            // The text is parsed back and compared exactly: a time that changed in formatting
            // would give the loaded epoch other bounds than its source.
            if (!parse_iso_time(text, back) || back != t)
                fail(Code::Unwritable, where + ": its " + key + " " + text + " is no time a JSON document holds");
            o.text(key, text);
        }
        o.text("instrument", c.insname);
        o.text("sensor", c.sensor);
        o.text("datalogger", c.datalogger);
        const std::pair<const char *, double> place[] = {{"latitude", c.latitude},   {"longitude", c.longitude},
                                                         {"elevation", c.elevation}, {"depth", c.depth},
                                                         {"azimuth", c.azimuth},     {"dip", c.dip}};
        // NaN stands for a value not stated and drops the key; an infinite one is still refused by
        // num.
        for (const auto &[key, x] : place)
            if (!std::isnan(x)) o.number(key, x);
        if (c.sample_rate > 0) o.number("sample_rate", c.sample_rate);
        o.units(c);
        if (c.has_sensitivity) {
            o.number("sensitivity", c.sensitivity);
            o.number("sensitivity_frequency", c.sensitivity_frequency);
            o.text("sensitivity_units", c.sensitivity_units);
        }
        if (!std::isnan(c.stated_a0)) o.number("sacpz_a0", c.stated_a0);
        std::string stages;
        // Each stage starts on its own line, a comma closing the one before; a channel without
        // stages gets "[]".
        for (std::size_t i = 0; i < c.stages.size(); ++i) stages += (i ? ",\n" : "\n") + stage_object(c, c.stages[i]);
        o.raw("stages", stages.empty() ? "[]" : "[" + stages + "\n ]");
        out_ << "{" << o.joined(",\n ") << "}\n";
        ++written_;
    }

    void finish() override {
        // Without this an empty output would pass for a document.
        if (!written_) fail(Code::Unwritable, "a JSON document holds one channel epoch, and none was given");
        // Flushing brings out pending write errors, so that the caller can test the stream's state
        // after finish.
        out_.flush();
    }

private:
    std::ostream &out_;
    int written_ = 0;
};

} // namespace

// The writer keeps a reference to the stream, which must outlive it.
std::unique_ptr<DocumentWriter> json_writer(std::ostream &out, const WriteOptions &) {
    return std::make_unique<JsonWriter>(out);
}

} // namespace resp
