// sacpz.cpp - SAC pole-zero files.
//
// Free format, keyword driven: "ZEROS n" followed by up to n lines "re im",
// "POLES n" likewise, "CONSTANT c".  Keywords are case-insensitive; values
// may be separated by blanks or tabs; lines starting with '*' (or '#') are
// comments.  Zeros and poles that a list leaves out are at the origin, and
// CONSTANT is 1 where a block gives none; but a block without CONSTANT that
// also leaves rows out, or gives ZEROS and no POLES, is what a file cut
// short looks like, and is refused.
//
// Data-centre files put "* KEY : value" headers (NETWORK, STATION, LOCATION,
// CHANNEL, START, END, INPUT UNIT, OUTPUT UNIT, INSTTYPE, ...) before each
// block and concatenate one block per channel epoch.  A block ends where a
// header line follows its data, or where a keyword it already holds comes
// again (header-less files written one block after another).
//
// Each block is one Channel with a single PAZ stage in rad/s whose
// normalization is CONSTANT: H(s) = CONSTANT * prod(s - z) / prod(s - p).
// CONSTANT is the whole gain (Channel::gains_in_constant); the SENSITIVITY
// and A0 comments are kept as the file states them (CONSTANT is A0 times
// SENSITIVITY in the data centres' files) and change no value.
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "readers/reader.hpp"

namespace resp {
namespace {

// More poles or zeros than this in one list is not an instrument.
constexpr long long kMaxRoots = 10000;

// Walks the lines of a text, keeping the 1-based number of the current one.
struct Lines {
    std::string_view text;
    std::size_t pos = 0;
    int number = 0;

    bool next(std::string_view &line, std::size_t &offset) {
        if (pos >= text.size()) return false;
        std::size_t e = text.find('\n', pos);
        if (e == std::string_view::npos) e = text.size();
        offset = pos;
        line = text.substr(pos, e - pos);
        pos = e + 1;
        ++number;
        return true;
    }
};

// Whether a number at the very end of a file is as a writer ends one: a
// whole number without point or exponent, or an exponent of two digits or
// more; a cut leaves "2.9428" or "2.94283674E1" of "2.94283674E10".
bool written_whole(std::string_view t) {
    const std::size_t e = t.find_first_of("eE");
    if (e == std::string_view::npos) return t.find('.') == std::string_view::npos;
    std::size_t digits = 0;
    for (std::size_t i = e + 1; i < t.size(); ++i) digits += std::isdigit(static_cast<unsigned char>(t[i])) != 0;
    return digits >= 2;
}

std::string upper(std::string_view s) {
    std::string u;
    u.reserve(s.size());
    for (char c : s) u.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return u;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Splits a line at runs of blanks and tabs.
std::vector<std::string_view> tokens(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && blank(s[i])) ++i;
        std::size_t b = i;
        while (i < s.size() && !blank(s[i])) ++i;
        if (i > b) out.push_back(s.substr(b, i - b));
    }
    return out;
}

enum class Key { None, Zeros, Poles, Constant };

// The keyword a (trimmed, non-comment) line starts with.
Key keyword(std::string_view line) {
    std::size_t e = 0;
    while (e < line.size() && e < 9 && !blank(line[e])) ++e;  // longer is no keyword
    if (e < line.size() && !blank(line[e])) return Key::None;
    std::string w = upper(line.substr(0, e));
    if (w == "ZEROS") return Key::Zeros;
    if (w == "POLES") return Key::Poles;
    if (w == "CONSTANT") return Key::Constant;
    return Key::None;
}

bool is_comment(std::string_view line) { return !line.empty() && (line[0] == '*' || line[0] == '#'); }

// "* KEY : value" -> KEY (upper case, inner blanks collapsed) and value.
// A SAC header name in parentheses after the key ("NETWORK (KNETWK)") is
// dropped.
bool header(std::string_view line, std::string &key, std::string_view &value) {
    std::string_view body = line.substr(1);
    auto colon = body.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view k = trim(body.substr(0, colon));
    if (auto paren = k.find('('); paren != std::string_view::npos && !k.empty() && k.back() == ')')
        k = trim(k.substr(0, paren));
    if (k.empty()) return false;
    key.clear();
    for (char c : k) {
        if (blank(c)) {
            if (key.back() != ' ') key.push_back(' ');
        } else {
            key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    value = trim(body.substr(colon + 1));
    return true;
}

// One block of the file, as the first pass sees it.
struct Block {
    std::size_t begin = 0, end = 0;  // byte range in the text
    int first_line = 1;              // number of the line at begin
    std::string_view net, sta, loc, cha, start_text, end_text;
    std::string_view insttype, description, input_unit, output_unit, sample_rate;
    std::string_view latitude, longitude, elevation, depth, azimuth, dip, sensitivity, a0;
    int start_line = 0, end_line = 0;
    bool has_data = false;           // a keyword was seen
    bool seen[4] = {false, false, false, false};
};

// Epoch bounds from the START and END headers.  Years from 2599 on mean an
// open end, as does "N/A" or no END at all.
bool epoch_time(std::string_view v, Time none, Time &t) {
    if (v.empty() || upper(v) == "N/A") {
        t = none;
        return true;
    }
    if (!parse_time(v, t)) return false;
    if (none == kOpenEnd) t = epoch_end(t);
    return true;
}

class Reader {
public:
    Reader(const Source &src, const ReadRequest &req) : src_(src), req_(req) {}

    ReadResult run() {
        split();
        ReadResult rr;
        rr.candidates.reserve(blocks_.size());
        // A block whose times do not parse reaches its error for a selector
        // that names its code, whatever epoch or time the selector gives.
        for (const Block &b : blocks_) {
            Candidate c;
            c.net = std::string(b.net);
            c.sta = std::string(b.sta);
            c.loc = location_code(b.loc);
            c.cha = std::string(b.cha);
            // A time that does not parse leaves the epoch open on that side,
            // so a selector that might mean this block reaches its error.
            bool times_ok = epoch_time(b.start_text, kNoStart, c.start) && epoch_time(b.end_text, kOpenEnd, c.end);
            if (!times_ok) {
                c.start = kNoStart;
                c.end = kOpenEnd;
            }
            rr.candidates.push_back(c);
            if (!(times_ok ? req_.converts(c.net, c.sta, c.loc, c.cha, c.start, c.end)
                          : req_.may_convert(c.net, c.sta, c.loc, c.cha))) {
                if (req_.listing) list(b, c, rr.candidates.size() - 1);
                continue;
            }
            Channel ch = convert(b, c);
            // Several matches fail the load with the candidate list; only the
            // first one's stage is kept, so that a file of many blocks costs no
            // more than one block's poles and zeros.
            if (!rr.matched.empty()) ch.stages.clear();
            rr.matched.push_back(std::move(ch));
        }
        return rr;
    }

private:
    const Source &src_;
    const ReadRequest &req_;
    std::vector<Block> blocks_;

    // A listed block handed up, converted in full (its one stage is small),
    // or its fault.
    void list(const Block &b, const Candidate &c, std::size_t position) {
        Channel ch;
        std::string error;
        try {
            ch = convert(b, c);
        } catch (const Error &e) {
            error = e.what();
        }
        if (error.empty()) req_.list(position, &ch);
        else req_.list(position, nullptr, std::move(error), 1);
    }
    int total_lines_ = 0;

    // First pass: find the blocks and their headers, nothing else.
    void split() {
        Lines ls{src_.text};
        std::string_view raw;
        std::size_t off;
        Block cur;
        bool any = false;  // cur holds a header or a keyword
        auto close = [&](std::size_t at) {
            cur.end = at;
            // Each block is a channel epoch, counted against what the
            // text's size allows before it is held.
            if (blocks_.size() == epoch_cap(src_.text.size()))
                fail(Code::Limit,
                     src_.name + ":" + std::to_string(cur.first_line) + ": " + too_many_epochs(src_.text.size()));
            blocks_.push_back(cur);
        };
        auto restart = [&](std::size_t at) {
            close(at);
            cur = Block{};
            cur.begin = at;
            cur.first_line = ls.number;
        };
        std::string key;
        while (ls.next(raw, off)) {
            std::string_view line = trim(raw);
            if (line.empty()) continue;
            if (is_comment(line)) {
                std::string_view value;
                if (!header(line, key, value)) continue;
                if (cur.has_data) restart(off);
                any = true;
                if (key == "NETWORK") cur.net = value;
                else if (key == "STATION") cur.sta = value;
                else if (key == "LOCATION") cur.loc = value;
                else if (key == "CHANNEL") cur.cha = value;
                else if (key == "START") {
                    cur.start_text = value;
                    cur.start_line = ls.number;
                } else if (key == "END") {
                    cur.end_text = value;
                    cur.end_line = ls.number;
                } else if (key == "INSTTYPE") cur.insttype = value;
                else if (key == "DESCRIPTION") cur.description = value;
                else if (key == "INPUT UNIT") cur.input_unit = value;
                else if (key == "OUTPUT UNIT") cur.output_unit = value;
                else if (key == "SAMPLE RATE") cur.sample_rate = value;
                else if (key == "LATITUDE") cur.latitude = value;
                else if (key == "LONGITUDE") cur.longitude = value;
                else if (key == "ELEVATION") cur.elevation = value;
                else if (key == "DEPTH") cur.depth = value;
                else if (key == "AZIMUTH") cur.azimuth = value;
                else if (key == "DIP") cur.dip = value;
                else if (key == "SENSITIVITY") cur.sensitivity = value;
                else if (key == "A0") cur.a0 = value;
                continue;
            }
            Key k = keyword(line);
            if (k == Key::None) continue;  // values, or text the second pass rejects
            if (cur.seen[static_cast<int>(k)]) restart(off);
            cur.seen[static_cast<int>(k)] = true;
            cur.has_data = true;
            any = true;
        }
        total_lines_ = ls.number;
        // A file of comments alone holds no block; other text without a
        // keyword is one block, which the second pass rejects.
        if (any || nonblank_content()) close(src_.text.size());
    }

    // The file holds something other than comments and blank lines.
    bool nonblank_content() const {
        Lines ls{src_.text};
        std::string_view raw;
        std::size_t off;
        while (ls.next(raw, off)) {
            std::string_view line = trim(raw);
            if (!line.empty() && !is_comment(line)) return true;
        }
        return false;
    }

    [[noreturn]] void error(int line, const std::string &code, const std::string &what,
                            Code kind = Code::Malformed) const {
        fail(kind, src_.name + ":" + std::to_string(line) + ": " + (code.empty() ? std::string() : code + ": ") + what);
    }

    // Second pass over one block: read its keywords and lists.
    Channel convert(const Block &b, const Candidate &c) {
        Channel ch = channel_of(c);
        ch.lines = total_lines_;
        std::string code = (ch.net.empty() && ch.sta.empty() && ch.loc.empty() && ch.cha.empty())
                               ? std::string()
                               : channel_code(ch);
        check_times(b, ch, code);
        Stage s = stage_of_headers(b, ch, code);
        read_keywords(b, code, s);
        ch.stages.push_back(std::move(s));
        return ch;
    }

    // The block's START and END, as the candidate took them, must parse.
    void check_times(const Block &b, const Channel &ch, const std::string &code) const {
        Time t;
        if (!epoch_time(b.start_text, kNoStart, t))
            error(b.start_line, code,
                  "START: expected a time YYYY-MM-DDTHH:MM:SS, found " + quote(b.start_text));
        if (!epoch_time(b.end_text, kOpenEnd, t))
            error(b.end_line, code, "END: expected a time YYYY-MM-DDTHH:MM:SS, found " + quote(b.end_text));
        if (ch.start >= ch.end)
            error(b.end_line, code, "END " + std::string(b.end_text) + " is not after START " +
                                          std::string(b.start_text));
    }

    // The block's one stage as its headers give it, and the channel's
    // instrument and sample rate.
    Stage stage_of_headers(const Block &b, Channel &ch, const std::string &code) const {
        Stage s;
        s.kind = Kind::PAZ;
        s.sequence = 1;
        s.where = src_.name + ":" + std::to_string(b.first_line) + ": " + (code.empty() ? "" : code + " ") +
                  "stage 1";
        s.transfer_hz = false;
        s.normalization = 1.0;  // CONSTANT defaults to 1
        // CONSTANT scales the response at every frequency: it normalizes at
        // no particular one, and the headers give no frequency that applies
        // to this stage (SENSITIVITY is usually per velocity, at a frequency
        // the file does not state).  So the normalization frequency stays 0.
        s.frequency = 0;
        s.gain = 1.0;
        s.has_gain = false;
        std::string_view name = !b.insttype.empty() ? b.insttype : b.description;
        s.description = std::string(name);
        s.input_units = unit_name(b.input_unit);
        s.output_units = unit_name(b.output_unit);
        ch.insname = !name.empty() ? std::string(name) : ch.cha;
        ch.gains_in_constant = true;
        // The comments that no evaluation needs, read where they are
        // numbers and left out otherwise: the sample rate, where the sensor
        // is and how it points (DIP as SEED gives it, degrees down from
        // horizontal), the sensitivity and the A0 that CONSTANT holds.
        if (double r; parse_double(b.sample_rate, r) && r > 0) ch.sample_rate = r;
        const std::pair<std::string_view, double *> places[] = {
            {b.latitude, &ch.latitude}, {b.longitude, &ch.longitude}, {b.elevation, &ch.elevation},
            {b.depth, &ch.depth},       {b.azimuth, &ch.azimuth},     {b.dip, &ch.dip}};
        for (const auto &[text, field] : places)
            if (double v; parse_double(text, v)) *field = v;
        if (!b.insttype.empty()) ch.sensor = std::string(b.insttype);
        if (double a0; parse_double(b.a0, a0)) ch.stated_a0 = a0;
        sensitivity_of(b.sensitivity, s, ch);
        return s;
    }

    // "SENSITIVITY : VALUE [(UNIT)] [at FREQUENCY Hz]": the channel's stated
    // sensitivity, at 0 Hz where the comment gives no frequency, and its
    // unit where it is not the block's input unit (M/S beside INPUT UNIT M).
    static void sensitivity_of(std::string_view v, const Stage &s, Channel &ch) {
        auto tok = tokens(v);
        if (tok.empty()) return;
        double value = 0, f = 0;
        if (!parse_double(tok[0], value)) return;
        std::string_view rest = trim(v.substr(static_cast<std::size_t>(tok[0].data() + tok[0].size() - v.data())));
        std::string_view unit;
        if (!rest.empty() && rest.front() == '(') {
            const auto close = rest.find(')');
            if (close == std::string_view::npos) return;
            unit = trim(rest.substr(1, close - 1));
            rest = trim(rest.substr(close + 1));
        }
        if (!rest.empty()) {
            auto t = tokens(rest);
            const std::string at = t.empty() ? std::string() : upper(t[0]);
            if (t.size() != 3 || (at != "AT" && at != "@") || upper(t[2]) != "HZ" || !parse_double(t[1], f) || !(f >= 0))
                return;
        }
        ch.has_sensitivity = true;
        ch.sensitivity = value;
        ch.sensitivity_frequency = f;
        if (!unit.empty() && normalize_unit(unit) != normalize_unit(s.input_units)) ch.sensitivity_units = std::string(unit);
    }

    // The block's ZEROS, POLES and CONSTANT into s, and whether it is whole.
    void read_keywords(const Block &b, const std::string &code, Stage &s) const {
        Lines ls{src_.text.substr(0, b.end)};
        ls.pos = b.begin;
        ls.number = b.first_line - 1;
        std::string_view raw;
        std::size_t off;
        std::vector<Cplx> *list = nullptr;  // the list being read
        const char *list_name = "";
        long long want = 0;
        int list_line = 0;
        Seen seen;
        bool &has_constant = seen.has_constant;
        int &zeros_line = seen.zeros_line, &poles_line = seen.poles_line;
        auto finish = [&]() {
            // Unlisted roots are at the origin; want <= kMaxRoots.
            if (list && static_cast<long long>(list->size()) < want) {
                seen.short_list = std::string(list == &s.zeros ? "ZEROS " : "POLES ") + std::to_string(want);
                seen.short_line = list_line;
                seen.short_listed = list->size();
            }
            if (list) list->resize(static_cast<std::size_t>(want));
            list = nullptr;
        };
        while (ls.next(raw, off)) {
            std::string_view line = trim(raw);
            if (line.empty() || is_comment(line)) continue;
            const int n = ls.number;
            Key k = keyword(line);
            auto tok = tokens(line);
            // The text ends inside this line, without its newline: a row or
            // CONSTANT cut inside its last number ("2.94283674E1" of
            // "2.94283674E10") reads as another value.  A count may end a
            // file so (the rows that follow must match it), and a CONSTANT
            // written whole: a whole number as by hand ("CONSTANT 5"), or
            // with an exponent of two digits or more, as %e writes it.
            if (ls.pos > src_.text.size() && k != Key::Zeros && k != Key::Poles &&
                !(k == Key::Constant && tok.size() == 2 && written_whole(tok[1])))
                error(n, code, "the file ends inside this line, which has no newline: it looks cut short: " +
                                   quote(line));
            if (k == Key::None) {
                Cplx z;
                const bool pair = tok.size() == 2 && parse_double(tok[0], z.re) && parse_double(tok[1], z.im);
                const bool room = list && static_cast<long long>(list->size()) < want;
                if (pair && room) {
                    list->push_back(z);
                    continue;
                }
                if (pair && list)
                    error(n, code, std::string("more ") + list_name + " listed than the " +
                                       std::to_string(want) + " of line " + std::to_string(list_line) +
                                       ", found " + quote(line));
                if (room)
                    error(n, code, std::string(list_name) + ": expected two numbers (real imaginary), found " +
                                       quote(line));
                error(n, code, "expected ZEROS, POLES or CONSTANT, found " + quote(line));
            }
            finish();
            const std::string kw = upper(tok[0]);
            if (k == Key::Constant) {
                if (tok.size() != 2 || !parse_double(tok[1], s.normalization))
                    error(n, code, "CONSTANT: expected one number, found " + quote(line));
                has_constant = true;
                continue;
            }
            long long count = 0;
            if (tok.size() != 2 || !parse_int(tok[1], count))
                error(n, code, kw + ": expected a count, found " + quote(line));
            if (count < 0 || count > kMaxRoots)
                error(n, code, kw + " " + std::string(tok[1]) + ": expected a count from 0 to " +
                                   std::to_string(kMaxRoots), Code::Limit);
            list = k == Key::Zeros ? &s.zeros : &s.poles;
            list_name = k == Key::Zeros ? "zeros" : "poles";
            want = count;
            list_line = n;
            (k == Key::Zeros ? zeros_line : poles_line) = n;
        }
        finish();
        check_whole(b, code, seen);
    }

    // What a block cut short lacks: its CONSTANT, the rows of a list, or
    // the POLES after its ZEROS (writers give ZEROS, POLES, CONSTANT).
    struct Seen {
        bool has_constant = false;
        int zeros_line = 0, poles_line = 0;
        std::string short_list;  // "POLES 5" of the last list that leaves rows out
        int short_line = 0;
        std::size_t short_listed = 0;
    };

    void check_whole(const Block &b, const std::string &code, const Seen &seen) const {
        if (!b.has_data)
            error(b.first_line, code, "expected ZEROS, POLES or CONSTANT after the headers, found the end of the block");
        // A block without CONSTANT reads as CONSTANT 1, but only when the
        // rest of it is whole: one that also leaves rows out, or ends after
        // its zeros, is what a file cut short looks like.
        if (!seen.has_constant && !seen.short_list.empty())
            error(seen.short_line, code,
                  seen.short_list + " lists " + std::to_string(seen.short_listed) +
                      " and the block has no CONSTANT: it looks "
                      "cut short (a block without CONSTANT must list every zero and pole)");
        if (!seen.has_constant && seen.zeros_line && !seen.poles_line)
            error(seen.zeros_line, code,
                  "ZEROS without POLES, and the block has no CONSTANT: it looks cut short (a block without CONSTANT "
                  "must give its POLES)");
    }
};

} // namespace

ReadResult read_sacpz(const Source &src, const ReadRequest &req) { return Reader(src, req).run(); }

} // namespace resp
