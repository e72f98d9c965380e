// resp_writer.cpp - channel epochs written as SEED RESP text.
//
// Each epoch is its B050/B052 header (station, network, location "??" for
// the empty one, channel, start, end "No Ending Time" for an open one) and
// the blockettes of each stage in order, without dictionaries: B053 poles
// and zeros (analog in rad/s or Hz, digital), B054 coefficients, B061 FIR
// (half the taps of a symmetric one), B055 response list, B062 polynomial,
// then the stage's B057 decimation and B058 gain; stage 0's B058 is the
// stated sensitivity.  The layout is the field's (labels padded to the value
// column, list lines with an index), every number in its shortest text that
// reads back to the same double, so that the RESP reader gives the channel
// back bit for bit.  Units are written with their descriptions ("M/S -
// Velocity in Meters Per Second").
//
// RESP holds no coordinates, orientation, instrument descriptions, channel
// sample rate, stage authors, FIR midpoints, lower table errors, filter
// names outside B061 or a SAC pole-zero file's comments (its sensitivity,
// which stage 0 would make its lone stage's gain); the writer leaves them
// out.  It refuses (Unwritable)
// what would read back otherwise: a value that is not finite, a code or a
// unit with blanks, a time before the year 0 or after 9999, an FIR said to
// be symmetric whose taps do not mirror.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "response.h"
#include "write/writer.hpp"

namespace resp {
namespace {

// Where a refusal is: "NET.STA.LOC.CHA stage N".
std::string place(const Channel &c, int stage) {
    std::string p = channel_code(c);
    if (stage >= 0) p += " stage " + std::to_string(stage);
    return p;
}

[[noreturn]] void refuse(const Channel &c, int stage, const std::string &why) {
    fail(Code::Unwritable, place(c, stage) + ": RESP cannot hold " + why);
}

bool has_blank(const std::string &s) {
    for (char ch : s)
        if (ch == ' ' || (ch >= '\t' && ch <= '\r')) return true;
    return false;
}

// A text on one line: control bytes as blanks, trimmed.
std::string one_line(const std::string &s) {
    std::string out = s;
    for (char &ch : out)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
    return std::string(trim(out));
}

class Epoch {
public:
    Epoch(const Channel &c, std::ostream &out) : c_(c), out_(out) {}

    void write() {
        header();
        const std::vector<int> numbers = stage_numbers();
        for (std::size_t i = 0; i < c_.stages.size(); ++i) stage(c_.stages[i], numbers[i]);
        // A SAC pole-zero file's constant is its whole gain and its stated
        // sensitivity a comment; a RESP reader gives a lone stage without a
        // gain the stated sensitivity as its gain, so it is left out.
        const bool comment_only = c_.gains_in_constant && c_.stages.size() == 1 && !c_.stages[0].has_gain;
        if (c_.has_sensitivity && !comment_only) {
            stage_ = 0;
            box("Channel Sensitivity/Gain");
            field("B058F03", "Stage sequence number:", "0");
            field("B058F04", "Sensitivity:", num(c_.sensitivity));
            field("B058F05", "Frequency of sensitivity:", num(c_.sensitivity_frequency) + " HZ");
            field("B058F06", "Number of calibrations:", "0");
            stage_ = -1;
        }
    }

private:
    const Channel &c_;
    std::ostream &out_;
    int stage_ = -1;  // the stage being written, for refusals

    std::string num(double x) const {
        if (!std::isfinite(x)) refuse(c_, stage_, "a value that is not finite (" + shortest(x) + ")");
        return shortest(x);
    }

    // "BnnnFnn     Label:...   value", the value in the field's column.
    void field(const char *tag, const char *label, const std::string &value, std::size_t width = 39) {
        std::string l = label;
        if (l.size() < width) l.resize(width, ' ');
        out_ << tag << "     " << l << value << '\n';
    }
    void comment(const std::string &text) { out_ << "#\t\t" << text << '\n'; }
    // A boxed title before a blockette, as the field's writers draw one.
    void box(const std::string &what) {
        const std::string title = what + ", " + c_.sta + " ch " + c_.cha;
        const std::string bar = "+" + std::string(title.size() + 6, '-') + "+";
        comment("");
        comment("+  " + bar + "  +");
        comment("+  |   " + title + "   |  +");
        comment("+  " + bar + "  +");
        comment("");
    }

    void header() {
        for (const std::string *code : {&c_.net, &c_.sta, &c_.loc, &c_.cha})
            if (has_blank(*code)) refuse(c_, -1, "a code with blanks (\"" + *code + "\")");
        comment("======== CHANNEL RESPONSE DATA ========");
        field("B050F03", "Station:", c_.sta, 13);
        field("B050F16", "Network:", c_.net, 13);
        field("B052F03", "Location:", c_.loc.empty() ? "??" : c_.loc, 13);
        field("B052F04", "Channel:", c_.cha, 13);
        field("B052F22", "Start date:", c_.start == kNoStart ? "" : seed_time(c_.start), 13);
        field("B052F23", "End date:", c_.end == kOpenEnd ? "No Ending Time" : seed_time(c_.end), 13);
        comment("=======================================");
    }

    // "YYYY,DDD,HH:MM:SS[.fff]": the fractional digits of format_time, which
    // read back to the same double.
    std::string seed_time(Time t) const {
        const std::string iso = format_time(t);
        int y = 0, m = 0, d = 0;
        if (!std::isfinite(t) || iso.size() < 19 || iso[4] != '-' ||
            std::sscanf(iso.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3)
            refuse(c_, -1, "the time " + iso + " (years 0000 to 9999 only)");
        static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        const int doy = before[m - 1] + d + (leap && m > 2);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d,%03d,", y, doy);
        return buf + iso.substr(11);
    }

    // The stage numbers to write: the channel's own where they rise from 1
    // (a lone polynomial may be stage 0, the whole chain), else 1 to n, as
    // the reader orders stages by number.
    std::vector<int> stage_numbers() const {
        const std::size_t n = c_.stages.size();
        std::vector<int> numbers(n);
        bool rising = true;
        for (std::size_t i = 0; i < n; ++i) {
            numbers[i] = c_.stages[i].sequence;
            if (numbers[i] < 1 || (i > 0 && numbers[i] <= numbers[i - 1])) rising = false;
        }
        if (n == 1 && c_.stages[0].kind == Kind::POLYNOMIAL && numbers[0] == 0) return numbers;
        if (!rising)
            for (std::size_t i = 0; i < n; ++i) numbers[i] = static_cast<int>(i) + 1;
        return numbers;
    }

    // "M/S - Velocity in Meters Per Second", or the unit alone.
    std::string unit(const std::string &name, const std::string &description) const {
        if (has_blank(name)) refuse(c_, stage_, "a unit name with blanks (\"" + name + "\")");
        const std::string d = one_line(description);
        return d.empty() || name.empty() ? name : name + " - " + d;
    }
    void units(const char *in_tag, const char *out_tag, const Stage &s) {
        if (!s.input_units.empty())
            field(in_tag, "Response in units lookup:", unit(s.input_units, s.input_units_description));
        if (!s.output_units.empty())
            field(out_tag, "Response out units lookup:", unit(s.output_units, s.output_units_description));
    }

    void stage(const Stage &s, int n) {
        stage_ = n;
        const std::string seq = std::to_string(n);
        if (s.gain_only) {
            // A stage without a filter: a B054 without coefficients keeps its units.
            if (!s.input_units.empty() || !s.output_units.empty() || (!s.has_gain && !s.decimation.present))
                coefficients(s, seq, true);
        } else {
            switch (s.kind) {
            case Kind::PAZ:
            case Kind::IIR: poles_and_zeros(s, seq); break;
            case Kind::FIR:
                if (s.den.empty() && (s.num_errors.empty() || s.symmetry != Symmetry::None)) fir(s, seq);
                else coefficients(s, seq, false);
                break;
            case Kind::FAP:
            case Kind::FAP2: list(s, seq); break;
            case Kind::POLYNOMIAL: polynomial(s, seq); break;
            }
        }
        if (s.decimation.present) decimation(s.decimation, seq);
        if (s.has_gain) {
            box("Channel Gain");
            field("B058F03", "Stage sequence number:", seq);
            field("B058F04", "Gain:", num(s.gain));
            field("B058F05", "Frequency of gain:", num(s.gain_frequency) + " HZ");
            field("B058F06", "Number of calibrations:", "0");
        }
        stage_ = -1;
    }

    // One list line: tag, index, values.
    void row(const char *tag, std::size_t i, std::initializer_list<double> values) {
        char idx[24];
        std::snprintf(idx, sizeof idx, "%5zu", i);
        out_ << tag << idx;
        for (double v : values) {
            const std::string t = num(v);
            out_ << "  " << (t.size() < 13 ? std::string(13 - t.size(), ' ') : "") << t;
        }
        out_ << '\n';
    }
    static double at(const std::vector<double> &v, std::size_t i) { return i < v.size() ? v[i] : 0.0; }
    static Cplx at(const std::vector<Cplx> &v, std::size_t i) { return i < v.size() ? v[i] : Cplx{}; }

    void poles_and_zeros(const Stage &s, const std::string &seq) {
        box("Response (Poles & Zeros)");
        const char *type = s.kind == Kind::IIR ? "D [Digital (Z-transform)]"
                           : s.transfer_hz    ? "B [Analog (Hz)]"
                                              : "A [Laplace Transform (Rad/sec)]";
        field("B053F03", "Transfer function type:", type);
        field("B053F04", "Stage sequence number:", seq);
        units("B053F05", "B053F06", s);
        field("B053F07", "A0 normalization factor:", num(s.normalization));
        field("B053F08", "Normalization frequency:", num(s.frequency));
        field("B053F09", "Number of zeroes:", std::to_string(s.zeros.size()));
        field("B053F14", "Number of poles:", std::to_string(s.poles.size()));
        comment("Complex zeroes:");
        comment("  i  real          imag          real_error    imag_error");
        for (std::size_t i = 0; i < s.zeros.size(); ++i) {
            const Cplx e = at(s.zero_errors, i);
            row("B053F10-13", i, {s.zeros[i].re, s.zeros[i].im, e.re, e.im});
        }
        comment("Complex poles:");
        comment("  i  real          imag          real_error    imag_error");
        for (std::size_t i = 0; i < s.poles.size(); ++i) {
            const Cplx e = at(s.pole_errors, i);
            row("B053F15-18", i, {s.poles[i].re, s.poles[i].im, e.re, e.im});
        }
    }

    // B054 type D: an FIR with errors, an IIR in coefficients, or (empty)
    // a stage that only carries a gain.
    void coefficients(const Stage &s, const std::string &seq, bool empty) {
        box("Response (Coefficients)");
        field("B054F03", "Transfer function type:", "D");
        field("B054F04", "Stage sequence number:", seq);
        units("B054F05", "B054F06", s);
        const std::size_t nn = empty ? 0 : s.num.size(), nd = empty ? 0 : s.den.size();
        field("B054F07", "Number of numerators:", std::to_string(nn));
        field("B054F10", "Number of denominators:", std::to_string(nd));
        if (nn) {
            comment("Numerator coefficients:");
            comment("  i, coefficient,  error");
        }
        for (std::size_t i = 0; i < nn; ++i) row("B054F08-09", i, {s.num[i], at(s.num_errors, i)});
        if (nd) {
            comment("Denominator coefficients:");
            comment("  i, coefficient,  error");
        }
        for (std::size_t i = 0; i < nd; ++i) row("B054F11-12", i, {s.den[i], at(s.den_errors, i)});
    }

    // B061: the taps in full (A), or the first half of a symmetric list,
    // the centre last (B, odd), or the first half (C, even).
    void fir(const Stage &s, const std::string &seq) {
        const std::size_t n = s.num.size();
        std::size_t given = n;
        char code = 'A';
        if (s.symmetry != Symmetry::None) {
            const bool odd = s.symmetry == Symmetry::Odd;
            bool mirrors = n > 0 && (n % 2 == 1) == odd;
            for (std::size_t k = 0; mirrors && k < n / 2; ++k)
                if (std::memcmp(&s.num[k], &s.num[n - 1 - k], sizeof(double)) != 0) mirrors = false;
            if (!mirrors)
                refuse(c_, stage_, std::string("an FIR said to be ") + (odd ? "odd" : "even") +
                                       "-symmetric whose taps do not mirror: B061 gives half of them");
            given = odd ? (n + 1) / 2 : n / 2;
            code = odd ? 'B' : 'C';
        }
        box("FIR Response");
        field("B061F03", "Stage sequence number:", seq);
        const std::string name = one_line(s.description);
        if (!name.empty()) field("B061F04", "Response Name:", name);
        field("B061F05", "Symmetry Code:", std::string(1, code));
        units("B061F06", "B061F07", s);
        field("B061F08", "Number of Coefficients:", std::to_string(given));
        comment("Numerator coefficients:");
        comment("  i, coefficient");
        for (std::size_t i = 0; i < given; ++i) {
            char idx[24];
            std::snprintf(idx, sizeof idx, "%5zu", i);
            out_ << "B061F09" << idx << "  " << num(s.num[i]) << '\n';
        }
    }

    void list(const Stage &s, const std::string &seq) {
        box("Response List");
        field("B055F03", "Stage sequence number:", seq);
        units("B055F04", "B055F05", s);
        field("B055F06", "Number of responses listed:", std::to_string(s.freqs.size()));
        comment("  i  frequency     amplitude     amplitude err phase angle   phase err");
        for (std::size_t i = 0; i < s.freqs.size(); ++i)
            row("B055F07-11", i,
                {s.freqs[i], at(s.amps, i), at(s.amp_errors, i), at(s.phases, i), at(s.phase_errors, i)});
    }

    // The model keeps a polynomial's coefficients alone: its approximation
    // is written as MacLaurin in Hz, its bounds and error as 0.
    void polynomial(const Stage &s, const std::string &seq) {
        box("Response (Polynomial)");
        field("B062F03", "Transfer function type:", "P [Polynomial]");
        field("B062F04", "Stage sequence number:", seq);
        units("B062F05", "B062F06", s);
        field("B062F07", "Polynomial Approximation Type:", "M [MacLaurin]");
        field("B062F08", "Valid Frequency Units:", "B [Hz]");
        field("B062F09", "Lower Valid Frequency Bound:", "0");
        field("B062F10", "Upper Valid Frequency Bound:", "0");
        field("B062F11", "Lower Bound of Approximation:", "0");
        field("B062F12", "Upper Bound of Approximation:", "0");
        field("B062F13", "Maximum Absolute Error:", "0");
        field("B062F14", "Number of coefficients:", std::to_string(s.coefficients.size()));
        comment("Polynomial coefficients:");
        comment("  i, coefficient,  error");
        for (std::size_t i = 0; i < s.coefficients.size(); ++i) row("B062F15-16", i, {s.coefficients[i], 0.0});
    }

    void decimation(const Decimation &d, const std::string &seq) {
        box("Decimation");
        field("B057F03", "Stage sequence number:", seq);
        field("B057F04", "Input sample rate:", num(d.rate));
        field("B057F05", "Decimation factor:", std::to_string(d.factor));
        field("B057F06", "Decimation offset:", std::to_string(d.offset));
        field("B057F07", "Estimated delay (seconds):", num(d.delay));
        field("B057F08", "Correction applied (seconds):", num(d.correction));
    }
};

class RespWriter : public DocumentWriter {
public:
    RespWriter(std::ostream &out, const WriteOptions &o) : out_(out) {
        out_ << "#\t\t<< libresponse " << RESPONSE_VERSION << ", RESP writer >>\n";
        out_ << "#\t\tCreated: " << created_time(o) << "\n";
    }
    void add(const Channel &c) override {
        // Each epoch whole or not at all.
        std::ostringstream text;
        Epoch(c, text).write();
        out_ << text.str();
    }
    void finish() override { out_.flush(); }

private:
    std::ostream &out_;
};

} // namespace

std::unique_ptr<DocumentWriter> resp_writer(std::ostream &out, const WriteOptions &o) {
    return std::make_unique<RespWriter>(out, o);
}

} // namespace resp
