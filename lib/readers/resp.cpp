// resp.cpp - SEED RESP text files.
//
// A RESP file is a sequence of lines "BnnnFnn[-nn]  label:  value ...":
// blockette number, field number (or field range for list lines), a label
// that we ignore, and the value.  Fields are recognised by number only; the
// value of a scalar field is the first token after the ':' (the rest is
// commentary such as "M/S - Velocity in Meters Per Second"), a list line
// carries as many values as its field range names, after an optional index
// column.  '#' lines and blank lines are comments; tabs and CR are blanks.
//
// Each channel epoch starts with B050F03 (station) followed by the other
// B050/B052 header fields and runs to the next B050F03 or the end of the
// file.  Its body is a sequence of blockettes (B053 poles and zeros, B054
// coefficients, B055 response list, B057 decimation, B058 gain, B061 FIR,
// B062 polynomial, or B060 response references followed by their dictionary
// blockettes B041 and B043-B048).  A new blockette starts where the
// blockette number changes or where a scalar field already seen comes again
// (B058F03 after B058F06, a continuation B054 starting at F03 again).
// Blockettes are grouped by stage number; the order within a stage is free,
// consecutive filters of one kind in a stage are continuations and merged.
//
// Only the epochs the selector matches are converted: the others are
// skipped by searching for the next B050F03, so a fault inside them does not
// fail the load and costs nothing.
//
// A file cut short ends inside a blockette, a list or a reference, so each
// blockette converted must give the counts and the last fields the format
// always writes (units, names and lookup keys stay optional), every count
// must be met by the lines that follow, and the rows of a list carry the
// index column all or none (docs/truncated-files.md).
#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "readers/reader.hpp"

namespace resp {
namespace {

// ' ', or '\t', '\n', '\v', '\f', '\r' (9 to 13).
bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
// A newline, of a byte or of bytes in vector lanes (find_first).
constexpr auto kNewline = [](auto c) { return c == '\n'; };

std::string found(std::string_view tok) { return tok.empty() ? "found nothing" : "found " + quote(tok); }

std::string tag_name(int blk, int f1, int f2) {
    char buf[32];
    if (f2 != f1)
        std::snprintf(buf, sizeof buf, "B%03dF%02d-%02d", blk, f1, f2);
    else
        std::snprintf(buf, sizeof buf, "B%03dF%02d", blk, f1);
    return buf;
}

// ---------------------------------------------------------------- lines

// One data line: tag, value text, and where it is.
struct Field {
    int blk = 0, f1 = 0, f2 = 0;  // blockette, first and last field
    bool range = false;           // "BnnnFnn-nn" list line
    std::string_view line;        // the whole line, without its newline or CR
    std::string_view value;       // after the ':' (scalar) or after the tag (list)
    int no = 0;                   // line number
};

// Parses "BnnnFnn[-nn]" at the start of s (already trimmed on the left).
// The tag must be followed by a blank, a ':' or the end of the line.
bool parse_tag(std::string_view s, Field &f, std::size_t &len) {
    if (s.size() < 7 || s[0] != 'B' || !digit(s[1]) || !digit(s[2]) || !digit(s[3]) || s[4] != 'F' ||
        !digit(s[5]) || !digit(s[6]))
        return false;
    f.blk = (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    f.f1 = f.f2 = (s[5] - '0') * 10 + (s[6] - '0');
    f.range = false;
    len = 7;
    if (s.size() >= 10 && s[7] == '-' && digit(s[8]) && digit(s[9])) {
        f.f2 = (s[8] - '0') * 10 + (s[9] - '0');
        f.range = true;
        len = 10;
    }
    return len == s.size() || blank(s[len]) || s[len] == ':';
}

// Whether the n bytes at a and b (4 to 16: a tag) are the same, compared
// in two loads that overlap.
template <class W> bool same_words(const char *a, const char *b, std::size_t n) {
    W x[2], y[2];
    std::memcpy(&x[0], a, sizeof(W)), std::memcpy(&x[1], a + n - sizeof(W), sizeof(W));
    std::memcpy(&y[0], b, sizeof(W)), std::memcpy(&y[1], b + n - sizeof(W), sizeof(W));
    return x[0] == y[0] && x[1] == y[1];
}
bool same_bytes(const char *a, const char *b, std::size_t n) {
    return n >= 8 ? same_words<std::uint64_t>(a, b, n) : same_words<std::uint32_t>(a, b, n);
}

// Next whitespace-separated token of s from i; empty at the end.
std::string_view next_token(std::string_view s, std::size_t &i) {
    // Runs of spaces (RESP pads a label to its value with dozens) eight at a time.
    for (std::uint64_t w; i + 8 <= s.size() && (std::memcpy(&w, s.data() + i, 8), w == 0x2020202020202020ull);) i += 8;
    while (i < s.size() && blank(s[i])) ++i;
    std::size_t b = i;
    // The token's bytes eight at a time up to the first of them at most
    // ' ' (every blank is): the lowest byte of w below 0x21 sets the lowest
    // bit of m.  A control byte that is no blank is passed one by one.
    for (std::uint64_t w; i + 8 <= s.size(); i += 8) {
        std::memcpy(&w, s.data() + i, 8);
        if (const std::uint64_t m = (w - 0x2121212121212121ull) & ~w & 0x8080808080808080ull) {
            if constexpr (std::endian::native == std::endian::little)
                i += static_cast<std::size_t>(std::countr_zero(m)) / 8;
            break;
        }
    }
    while (i < s.size() && !blank(s[i])) ++i;
    return s.substr(b, i - b);
}

// The value text of a line, given what follows its tag: a scalar's value
// follows the label's ':'; list lines and B061F09 "index value" lines have
// no label.
std::string_view value_of(const Field &f, std::string_view rest) {
    if (!f.range) {
        auto c = rest.find(':');
        if (c != std::string_view::npos) rest.remove_prefix(c + 1);
    }
    return rest;
}

std::string_view first_token(std::string_view s) {
    std::size_t i = 0;
    return next_token(s, i);
}

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A unit field's value: the unit's name, its first word, and its
// description, the text after it without the " - " between them ("M/S -
// Velocity in Meters Per Second").
void read_unit(std::string_view v, std::string &name, std::string &description) {
    name = unit_name(v);
    std::string_view rest = trim(v);
    rest = trim(rest.substr(name.size()));
    if (!rest.empty() && rest.front() == '-') rest = trim(rest.substr(1));
    description = std::string(rest);
}

// A filter name: the whole value, without SEED's "~" terminator.
std::string name_of(std::string_view v) {
    v = trim(v);
    while (!v.empty() && v.back() == '~') v.remove_suffix(1);
    return std::string(trim(v));
}

// ---------------------------------------------------------------- blockettes

// Field numbers of the kinds of blockette, in the stage form (B05x) and the
// dictionary form (B04x, which has a lookup key and a name where B05x has
// the stage number).  0: the form has no such field.
struct PazFields {
    int name, type, in, out, a0, freq, nz, zeros, np, poles;
};
constexpr PazFields kB053{0, 3, 5, 6, 7, 8, 9, 10, 14, 15};
constexpr PazFields kB043{4, 5, 6, 7, 8, 9, 10, 11, 15, 16};

struct CoefFields {
    int name, type, in, out, nnum, num, nden, den;
};
constexpr CoefFields kB054{0, 3, 5, 6, 7, 8, 10, 11};
constexpr CoefFields kB044{4, 5, 6, 7, 8, 9, 11, 12};

struct ListFields {
    int name, in, out, n, rows;
};
constexpr ListFields kB055{0, 4, 5, 6, 7};
constexpr ListFields kB045{4, 5, 6, 7, 8};

struct DecFields {
    int rate, factor, offset, delay, correction;
};
constexpr DecFields kB057{4, 5, 6, 7, 8};
constexpr DecFields kB047{5, 6, 7, 8, 9};

// The calibration history that follows its count is not read.
struct GainFields {
    int gain, freq, ncal;
};
constexpr GainFields kB058{4, 5, 6};
constexpr GainFields kB048{5, 6, 7};

// B061 and its dictionary twin B041 number their fields alike.
struct FirFields {
    int name, sym, in, out, n, coefs;
};
constexpr FirFields kB061{4, 5, 6, 7, 8, 9};

// B062 (stage form only).
constexpr int kPolyIn = 5, kPolyOut = 6, kPolyN = 14, kPolyCoefs = 15;

// The stage-number field of a stage-form blockette, 0 for other blockettes.
int stage_field(int blk) {
    switch (blk) {
    case 53: case 54: case 62: return 4;
    case 55: case 57: case 58: case 61: return 3;
    default: return 0;
    }
}

bool dictionary(int blk) { return blk >= 41 && blk <= 48; }

bool response_blockette(int blk) {
    switch (blk) {
    case 41: case 43: case 44: case 45: case 47: case 48:
    case 53: case 54: case 55: case 57: case 58: case 61: case 62: return true;
    default: return false;
    }
}

enum class Role { Paz, Coef, List, Fir, Poly, Dec, Gain };

Role role(int blk) {
    switch (blk) {
    case 43: case 53: return Role::Paz;
    case 44: case 54: return Role::Coef;
    case 45: case 55: return Role::List;
    case 41: case 61: return Role::Fir;
    case 62: return Role::Poly;
    case 47: case 57: return Role::Dec;
    default: return Role::Gain;
    }
}

// Which of a blockette's lists (0 or 1) the list lines at field f1 make,
// -1 for lines that make none.
int list_slot(int blk, int f1) {
    switch (role(blk)) {
    case Role::Paz: {
        const PazFields &k = blk == 53 ? kB053 : kB043;
        return f1 == k.zeros ? 0 : f1 == k.poles ? 1 : -1;
    }
    case Role::Coef: {
        const CoefFields &k = blk == 54 ? kB054 : kB044;
        return f1 == k.num ? 0 : f1 == k.den ? 1 : -1;
    }
    case Role::List: return f1 == (blk == 55 ? kB055 : kB045).rows ? 0 : -1;
    case Role::Fir: return f1 == kB061.coefs ? 0 : -1;
    case Role::Poly: return f1 == kPolyCoefs ? 0 : -1;
    case Role::Gain: return f1 == (blk == 58 ? kB058 : kB048).ncal + 1 ? 0 : -1;
    case Role::Dec: break;
    }
    return -1;
}

// Whether field f1 of blockette blk counts lines that follow it (so a
// count cut short is caught by the lines it then fails to match).
bool count_field(int blk, int f1) {
    switch (role(blk)) {
    case Role::Paz: {
        const PazFields &k = blk == 53 ? kB053 : kB043;
        return f1 == k.nz || f1 == k.np;
    }
    case Role::Coef: {
        const CoefFields &k = blk == 54 ? kB054 : kB044;
        return f1 == k.nnum || f1 == k.nden;
    }
    case Role::List: return f1 == (blk == 55 ? kB055 : kB045).n;
    case Role::Fir: return f1 == kB061.n;
    case Role::Poly: return f1 == kPolyN;
    case Role::Gain: return f1 == (blk == 58 ? kB058 : kB048).ncal;
    case Role::Dec: break;
    }
    return false;
}

// One blockette of a selected epoch: its lines are [begin, end) of the text
// (interleaved comment lines included).
struct Blk {
    int type = 0;
    int stage = -1;
    int first_line = 0, last_line = 0;
    std::size_t begin = 0, end = 0;
    std::uint64_t fields[2] = {0, 0};  // the scalar fields it gives, bit n for field n
    long long responses = 0;           // B060: the dictionary blockettes its F05 fields announce
    // A listed epoch's blockette: its scalar lines are [l0, l1) of the
    // epoch's Reader::scalars_, and its list lines are only counted, per
    // list (list_slot), not read.
    std::size_t l0 = 0, l1 = 0;
    long long rows[2] = {0, 0};
    bool has(int field) const { return (fields[field >> 6] >> (field & 63)) & 1; }
};

// A list line: a range ("BnnnFnn-nn") or a B061F09/B041F09 coefficient.
bool repeatable(const Field &f) { return f.range || ((f.blk == 61 || f.blk == 41) && f.f1 == 9); }

// A field a blockette must give, and what it is, for the message.
struct Need {
    int field;
    const char *what;
};

// Whether the rows of one list carry the index column: every row as the
// first one (a row cut short can otherwise read as one without it).
struct RowForm {
    int index = -1;  // 1 with, 0 without, -1 before the first row
    int line = 0;    // the first row's line
};

// Where a count field was, to compare it with the lines that follow.
struct Count {
    long long n = -1;
    Field at;
};

// A counted list of a blockette once its lines are read: its count, the
// count's field, the fields of its lines (row to last), its name, the
// values the stage held before the blockette and holds now, and the length
// a listing keeps of it.
struct CountedList {
    const Count &n;
    int count, row, last;
    const char *what;
    std::size_t first, now;
    std::size_t &listed;
};

// ---------------------------------------------------------------- reader

class Reader {
public:
    Reader(const Source &src, const ReadRequest &req)
        : src_(src), req_(req), text_(src.text), newlines_(src.text, kNewline),
          no_(src.origins.empty() ? 0 : static_cast<int>(src.origins.front().from.line - 1)) {}
    ReadResult run();

private:
    // Epoch header as read, and where it starts.
    struct Header {
        std::string_view net, sta, loc, cha, start, end;
        int start_no = 0, end_no = 0, first_no = 0;
        std::string_view start_line, end_line;
        std::size_t begin = 0;  // offset of its B050F03 line
    };

    const Source &src_;
    const ReadRequest &req_;
    std::string_view text_;
    StopScan<decltype(kNewline)> newlines_;  // the ends of text_'s lines, found in place
    std::size_t pos_ = 0;  // offset of the next line
    int no_ = 0;           // number of the last line read
    ReadResult out_;

    // The epoch being read.
    Header hdr_;
    std::string code_;     // NET.STA.LOC.CHA, for messages
    std::vector<Blk> blks_;
    // Adds blockette b, which starts at line f: refused past one per
    // kMinBlocketteBytes of the epoch's text so far (after its first
    // kFreeBlockettes), so that their descriptions stay a fraction of it.
    void add_blk(const Blk &b, const Field &f);
    std::uint64_t seen_[2] = {0, 0};
    int dict_stage_ = -1;
    int stage_ = -1;       // stage named in messages, -1 for none

    // An epoch being listed (ReadRequest::listing): read as a converted one
    // is, but its list lines are counted, not read, and its stages hold the
    // lengths of their lists (Stage::listed) instead of the values.
    bool listing_ = false;
    bool dates_ok_ = true;          // the header's times parse
    // The scalar lines of its blockettes, in file order, as run() parsed
    // them, handed again to each_field's callers.
    std::vector<Field> scalars_;
    std::string list_error_;        // its first fault
    Channel listed_;                // its channel, whose storage the next listed epoch reuses
    // Where each stage of listed_ starts (Channel::where_of): its first
    // blockette and the stage named.
    struct StageAt {
        const Blk *first;
        int stage;
    };
    std::vector<StageAt> stage_at_;

    enum class State { Before, Header, Body, Skip, List };

    bool next_line(std::string_view &line, std::size_t &begin);
    void skip_epoch();
    bool header_field(const Field &f);
    bool finish_header();
    State start_body();
    void end_epoch(State state);
    // The indexed epoch before the one at offset end of the text ends
    // there; its checksum is taken while its bytes, just read, are at hand.
    void close_indexed(std::size_t end) {
        if (out_.epochs.empty()) return;
        IndexedEpoch &e = out_.epochs.back();
        const std::uint64_t base = src_.origins.empty() ? 0 : src_.origins.front().from.offset;
        const std::size_t begin = static_cast<std::size_t>(e.begin.offset - base);
        e.end = end + base;
        e.sum = checksum(text_.substr(begin, end - begin));
    }
    void body_line(const Field &f, std::size_t begin);
    // Of a listed epoch's blockette b: scalar line f kept for each_field,
    // list line f counted.
    void keep_scalar(Blk &b, const Field &f) {
        if (!listing_) return;
        scalars_.push_back(f);
        b.l1 = scalars_.size();
    }
    static void count_row(Blk &b, const Field &f) {
        const int slot = list_slot(b.type, f.f1);
        if (slot >= 0) ++b.rows[slot];
    }
    void list_line(const Field &f, bool tagged, std::string_view line, std::size_t lead, std::size_t begin);
    bool list_row(const Field &f, std::string_view tag);
    bool same_row(std::string_view l);
    void count_rows();
    template <class W> void count_rows_by();
    void count_row_line() {
        Blk &b = blks_.back();
        b.last_line = no_;
        if (row_slot_ >= 0) ++b.rows[row_slot_];
    }
    // The last list line counted: its blockette, its tag as written, its list_slot.
    int row_blk_ = -1, row_slot_ = -1;
    std::string_view row_tag_;
    void list_epoch();
    int counted_stages() const;

    // The channel of the epoch's blockettes, in steps: the blockettes in
    // stage order, one stage's blockettes by role, stage 0, the filters of
    // a stage by their role.
    struct StageBlks {
        int number = 0;
        std::vector<const Blk *> filters;
        const Blk *dec = nullptr, *gain = nullptr, *last = nullptr;
    };
    void epoch_channel(Channel &ch);
    std::vector<const Blk *> stage_order();
    StageBlks stage_blockettes(const std::vector<const Blk *> &order, std::size_t &i);
    void stage_zero(const StageBlks &g, double gain, double freq, Channel &ch, Stage &poly0, bool &has_poly0);
    void stage_of(const StageBlks &g, double gain, double freq, Stage &s);
    // Where stage s starts, at blockette b: its Stage::where, or for a
    // listed epoch the blockette kept for Channel::where_of.
    void place_stage(Stage &s, const Blk &b);
    void paz_filters(const StageBlks &g, Stage &s, double gf);
    void coef_filters(const StageBlks &g, Stage &s, double gf);
    void list_filters(const StageBlks &g, Stage &s, double gf);
    void fir_filters(const StageBlks &g, Stage &s, double gf);
    void poly_filters(const StageBlks &g, Stage &s, double gf);
    void gain_only_filters(const StageBlks &g, Stage &s, double gf);

    template <class Fn> void each_field(const Blk &b, Fn &&fn) const;

    // Messages.
    // "FILE:LINE[:COLUMN]: CODE stage N: ", column where at lies in line.
    std::string head(int no, std::string_view line, std::string_view at) const;
    std::string head(int no, std::string_view line, std::string_view at, int stage) const;
    // "FILE:LINE: CODE stage N: B0nn" of a blockette.
    std::string place(const Blk &b) const { return place(b, stage_); }
    std::string place(const Blk &b, int stage) const;
    [[noreturn]] void fail_at(int no, std::string_view line, std::string_view at, const std::string &what,
                              Code code = Code::Malformed) const;
    [[noreturn]] void fail_field(const Field &f, std::string_view at, const std::string &what) const {
        fail_at(f.no, f.line, at, tag_name(f.blk, f.f1, f.f2) + ": " + what);
    }
    [[noreturn]] void fail_blk(const Blk &b, const std::string &what, Code code = Code::Malformed) const;
    // A field the blockette lacks, and where the blockette ends: a file cut
    // short ends there.
    [[noreturn]] void missing(const Blk &b, int field, const std::string &what) const;
    // Fails for the first of the fields that the blockette lacks.
    void require(const Blk &b, std::initializer_list<Need> fields) const;

    // Values.
    double number(const Field &f) const;
    long long integer(const Field &f) const;
    long long count(const Field &f) const;
    char letter(const Field &f, const char *allowed) const;
    void values(const Field &f, int n, double *out, RowForm &form) const;
    Time time(std::string_view v, int no, std::string_view line, bool end) const;

    // Stages.
    void read_paz(const Blk &b, const PazFields &k, Stage &s, char &type, bool first);
    void read_coef(const Blk &b, const CoefFields &k, Stage &s, char &type, bool first);
    void read_list(const Blk &b, const ListFields &k, Stage &s, bool first);
    void read_fir(const Blk &b, Stage &s, char &sym, bool first);
    void read_poly(const Blk &b, Stage &s, bool first);
    void read_dec(const Blk &b, const DecFields &k, Decimation &d);
    void read_gain(const Blk &b, const GainFields &k, double &gain, double &freq);
    // The n values of list line f, a range of n fields (what names them).
    void row(const Field &f, int n, double *out, RowForm &form, const char *what) const;
    // The value and its error that list line f gives (a root: four
    // numbers; a coefficient: two), kept in values and errors, the list
    // named what.
    template <class T>
    void keep_row(const Field &f, RowForm &form, const char *what, std::vector<T> &values,
                  std::vector<T> &errors) const;
    // Whether f is the stage's input or output units or its name (name 0:
    // the blockette has none), which its first blockette gives.
    static bool stage_text(const Field &f, int in, int out, int name, Stage &s, bool first);
    // A stage's letter (field of b, what names it, word in messages), which
    // every blockette of the stage gives alike: got, kept from the first.
    void kept_letter(const Blk &b, int field, const char *what, const char *word, char got, char &kept,
                     bool first) const;
    // The lines a list count announced against those that follow: "N what
    // announced, M TAG lines follow" at the count.
    void check_count(const Count &n, std::size_t got, const char *what, const Blk &b, int f1, int f2) const;
    // Refuses list line f of a stage whose list already holds held values,
    // the most one stage may hold, before the line's values are kept.
    void room(const Field &f, std::size_t held, const char *what) const {
        if (held >= kMaxStageValues)
            fail_at(f.no, f.line, f.line.substr(0, 0), tag_name(f.blk, f.f1, f.f2) + ": " + too_many_values(what),
                    Code::Limit);
    }
    // The lines of list slot of b: counted (a listing) or read since first.
    std::size_t listed(const Blk &b, int slot, std::size_t first, std::size_t now) const {
        return listing_ ? static_cast<std::size_t>(b.rows[slot]) : now - first;
    }
    // The lists of b (one or two, in slot order) against their counts:
    // refused where lines came without their count, then where a count is
    // missing, then where one differs from the lines; a listing keeps their
    // lengths.
    void check_lists(const Blk &b, std::initializer_list<CountedList> lists) const;
};

bool Reader::next_line(std::string_view &line, std::size_t &begin) {
    if (pos_ >= text_.size()) return false;
    // Lines are short: their ends found in place, each byte looked at once.
    const std::size_t e = newlines_.next(pos_);
    begin = pos_;
    line = text_.substr(pos_, e - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = e + 1;
    ++no_;
    return true;
}

// Moves to the next line that starts an epoch (B050F03 after optional
// blanks), counting the lines passed over.
void Reader::skip_epoch() {
    static constexpr std::string_view kStart = "B050F03";
    if (pos_ > text_.size()) pos_ = text_.size();  // past an unterminated last line
    std::size_t from = pos_;
    std::size_t p = pos_;
    for (;;) {
        p = text_.find(kStart, p);
        if (p == std::string_view::npos) {
            no_ += count_lines(text_.substr(from));
            pos_ = text_.size();
            return;
        }
        std::size_t b = p;
        while (b > pos_ && (text_[b - 1] == ' ' || text_[b - 1] == '\t')) --b;
        if ((b == pos_ || text_[b - 1] == '\n') && (p + 7 == text_.size() || blank(text_[p + 7]) ||
                                                    text_[p + 7] == ':')) {
            no_ += static_cast<int>(count_newlines(text_.substr(from, b - from)));
            pos_ = b;
            return;
        }
        p += kStart.size();
    }
}

std::string Reader::head(int no, std::string_view line, std::string_view at) const {
    return head(no, line, at, stage_);
}

std::string Reader::head(int no, std::string_view line, std::string_view at, int stage) const {
    std::string m = src_.name + ":" + std::to_string(no);
    if (at.data() && at.data() >= line.data() && at.data() <= line.data() + line.size())
        m += ":" + std::to_string(at.data() - line.data() + 1);
    m += ": ";
    if (!code_.empty()) {
        m += code_;
        if (stage >= 0) m += " stage " + std::to_string(stage);
        m += ": ";
    }
    return m;
}

void Reader::fail_at(int no, std::string_view line, std::string_view at, const std::string &what, Code code) const {
    fail(code, head(no, line, at) + what);
}

std::string Reader::place(const Blk &b, int stage) const {
    return head(b.first_line, std::string_view(), std::string_view(), stage) + "B0" + std::to_string(b.type);
}

void Reader::fail_blk(const Blk &b, const std::string &what, Code code) const {
    fail(code, place(b) + ": " + what);
}

// The fields a blockette of the format always has: one cut short by the
// end of the file (or by a fault) lacks its last ones.
void Reader::require(const Blk &b, std::initializer_list<Need> fields) const {
    for (const Need &n : fields)
        if (!b.has(n.field)) missing(b, n.field, n.what);
}

void Reader::missing(const Blk &b, int field, const std::string &what) const {
    fail_blk(b, "no " + what + " (" + tag_name(b.type, field, field) + "); the blockette ends at line " +
                    std::to_string(b.last_line));
}

double Reader::number(const Field &f) const {
    std::string_view t = first_token(f.value);
    double v;
    if (!parse_double(t, v)) fail_field(f, t, "expected a number, " + found(t));
    return v;
}

long long Reader::integer(const Field &f) const {
    std::string_view t = first_token(f.value);
    long long v;
    if (!parse_int(t, v)) fail_field(f, t, "expected a whole number, " + found(t));
    return v;
}

// A count of list lines; compared later with the lines really present.
long long Reader::count(const Field &f) const {
    std::string_view t = first_token(f.value);
    long long v;
    if (!parse_int(t, v) || v < 0 || v > INT_MAX) fail_field(f, t, "expected a count (0 or more), " + found(t));
    return v;
}

char Reader::letter(const Field &f, const char *allowed) const {
    std::string_view t = first_token(f.value);
    char c = t.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(t[0]))) : 0;
    if (!c || !std::strchr(allowed, c)) {
        std::string list;
        for (const char *p = allowed; *p; ++p) list += std::string(list.empty() ? "" : p[1] ? ", " : " or ") + *p;
        fail_field(f, t, "expected " + list + ", " + found(t));
    }
    return c;
}

// The n values of a list line, after an optional index column, which the
// rows of one list all carry or all leave out.
void Reader::values(const Field &f, int n, double *out, RowForm &form) const {
    std::string_view tok[12];
    int k = 0;
    std::size_t i = 0;
    for (;;) {
        std::string_view t = next_token(f.value, i);
        if (t.empty()) break;
        if (k == n + 1) fail_field(f, t, "expected " + std::to_string(n) + " values, found more: " + quote(t));
        tok[k++] = t;
    }
    if (k < n)
        fail_field(f, k ? tok[k - 1] : f.value,
                   "expected " + std::to_string(n) + " values, found " + std::to_string(k));
    int b = k - n;
    long long idx;
    if (b == 1 && !parse_int(tok[0], idx)) fail_field(f, tok[0], "expected an index, " + found(tok[0]));
    if (form.index < 0) {
        form.index = b;
        form.line = f.no;
    } else if (form.index != b) {
        fail_field(f, tok[k - 1],
                   "expected " + std::string(form.index ? "an index and " : "") + std::to_string(n) +
                       (n == 1 ? " value" : " values") + " as on line " + std::to_string(form.line) + ", found " +
                       std::to_string(k) + (k == 1 ? " value" : " values"));
    }
    for (int j = 0; j < n; ++j)
        if (!parse_double(tok[b + j], out[j])) fail_field(f, tok[b + j], "expected a number, " + found(tok[b + j]));
}

// SEED time "YYYY,DDD[,HH[:MM[:SS[.ffff]]]]"; an end may be open ("No Ending
// Time", "null", nothing, or the year 2599 and later).
Time Reader::time(std::string_view v, int no, std::string_view line, bool end) const {
    std::string_view all = trim(v);
    if (all.empty()) return end ? kOpenEnd : kNoStart;
    if (end && (iequal(all, "No Ending Time") || iequal(all, "null"))) return kOpenEnd;
    std::string_view t = first_token(all);
    Time x;
    if (!parse_seed_time(t, x))
        fail_at(no, line, t,
                std::string(end ? "B052F23" : "B052F22") + ": expected a time YYYY,DDD[,HH:MM:SS], " + found(t));
    return end ? epoch_end(x) : x;
}

// The data lines of blockette b, in file order: every line of its range,
// or of a listed epoch its scalar lines alone, as they were read.
template <class Fn> void Reader::each_field(const Blk &b, Fn &&fn) const {
    auto visit = [&](std::size_t p, std::size_t limit, int no) {
        const void *nl = std::memchr(text_.data() + p, '\n', limit - p);
        std::size_t e = nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - text_.data()) : limit;
        std::string_view line = text_.substr(p, e - p);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t lead = 0;
        while (lead < line.size() && blank(line[lead])) ++lead;
        Field f;
        std::size_t len;
        if (lead < line.size() && line[lead] != '#' && parse_tag(line.substr(lead), f, len) && f.blk == b.type) {
            f.line = line;
            f.no = no;
            f.value = value_of(f, line.substr(lead + len));
            fn(f);
        }
        return e + 1;
    };
    if (listing_) {
        for (std::size_t i = b.l0; i < b.l1; ++i)
            if (scalars_[i].blk == b.type) fn(scalars_[i]);
        return;
    }
    std::size_t p = b.begin;
    for (int no = b.first_line; p < b.end; ++no) p = visit(p, b.end, no);
}

// ---------------------------------------------------------------- header

// Records a B050/B052 header field; false for other lines.
bool Reader::header_field(const Field &f) {
    if (f.range || (f.blk != 50 && f.blk != 52)) return false;
    std::string_view rest = f.value;
    if (f.blk == 50 && f.f1 == 16) hdr_.net = first_token(rest);
    if (f.blk == 52 && f.f1 == 3) hdr_.loc = first_token(rest);
    if (f.blk == 52 && f.f1 == 4) hdr_.cha = first_token(rest);
    if (f.blk == 52 && f.f1 == 22) {
        hdr_.start = rest;
        hdr_.start_no = f.no;
        hdr_.start_line = f.line;
    }
    if (f.blk == 52 && f.f1 == 23) {
        hdr_.end = rest;
        hdr_.end_no = f.no;
        hdr_.end_line = f.line;
    }
    return true;
}

// Ends the header: records the candidate and says whether to convert.
bool Reader::finish_header() {
    Candidate c;
    bool dates_ok = true;
    c.net = hdr_.net;
    c.sta = hdr_.sta;
    c.loc = location_code(hdr_.loc);
    c.cha = hdr_.cha;
    code_ = channel_code(c);
    const bool code_ok = req_.may_convert(c.net, c.sta, c.loc, c.cha);
    bool selected = false;
    if (code_ok) {
        // The epoch may be the one asked for: its times must be right.
        c.start = time(hdr_.start, hdr_.start_no, hdr_.start_line, false);
        c.end = time(hdr_.end, hdr_.end_no, hdr_.end_line, true);
        selected = req_.converts(c.net, c.sta, c.loc, c.cha, c.start, c.end);
    } else {
        // Not asked for: a time that does not parse is left open.
        Time t;
        if (parse_seed_time(first_token(hdr_.start), t)) c.start = t;
        else dates_ok = trim(hdr_.start).empty();
        std::string_view e = trim(hdr_.end);
        if (!e.empty() && !iequal(e, "No Ending Time") && !iequal(e, "null")) {
            if (parse_seed_time(first_token(e), t)) c.end = epoch_end(t);
            else dates_ok = false;
        }
    }
    if (out_.candidates.size() == epoch_cap(text_.size()))
        fail_at(hdr_.first_no, std::string_view(), std::string_view(), too_many_epochs(text_.size()), Code::Limit);
    if (req_.index) {
        close_indexed(hdr_.begin);
        IndexedEpoch x;
        x.cand = c;
        x.dates_ok = dates_ok;
        x.begin = Place{hdr_.begin + (src_.origins.empty() ? 0 : src_.origins.front().from.offset),
                        static_cast<std::uint64_t>(hdr_.first_no), 1};
        out_.epochs.push_back(std::move(x));
    }
    out_.candidates.push_back(std::move(c));
    dates_ok_ = dates_ok;
    return selected;
}

// Ends the header and says how to read the body: converted, listed or
// skipped.
Reader::State Reader::start_body() {
    const bool selected = finish_header();
    blks_.clear();
    dict_stage_ = -1;
    seen_[0] = seen_[1] = 0;
    listing_ = false;
    if (selected) return State::Body;
    if (!req_.listing) return State::Skip;
    listing_ = true;
    scalars_.clear();
    list_error_.clear();
    if (!dates_ok_) {
        // The fault a load of the epoch meets first.
        try {
            time(hdr_.start, hdr_.start_no, hdr_.start_line, false);
            time(hdr_.end, hdr_.end_no, hdr_.end_line, true);
        } catch (const Error &e) {
            list_error_ = e.what();
        }
    }
    return State::List;
}

// The epoch read (state) converted or listed.
void Reader::end_epoch(State state) {
    if (state == State::Header) state = start_body();  // an epoch of a header alone
    if (state == State::Body) {
        Channel ch;
        epoch_channel(ch);
        out_.matched.push_back(std::move(ch));
    }
    if (state == State::List) list_epoch();
}

// ---------------------------------------------------------------- body

// Blockettes in one epoch: a real one takes 200 bytes and more, its
// description (Blk) about 90.
constexpr std::size_t kMinBlocketteBytes = 32;
constexpr std::size_t kFreeBlockettes = 1024;

void Reader::add_blk(const Blk &b, const Field &f) {
    const std::size_t bytes = b.begin - hdr_.begin;
    if (blks_.size() >= kFreeBlockettes + bytes / kMinBlocketteBytes)
        fail_at(f.no, f.line, f.line.substr(0, 0),
                "more than " + std::to_string(blks_.size()) + " blockettes in the first " + std::to_string(bytes) +
                    " bytes of the channel epoch (at most one per " + std::to_string(kMinBlocketteBytes) +
                    " bytes past the first " + std::to_string(kFreeBlockettes) + ")",
                Code::Limit);
    blks_.push_back(b);
}

void Reader::body_line(const Field &f, std::size_t begin) {
    const std::size_t end = pos_ > text_.size() ? text_.size() : pos_;
    if (f.blk == 50 || f.blk == 52 || f.blk == 51 || f.blk == 59) return;  // header fields, comments
    // The text ends inside this line, without its newline: a file cut inside
    // its last value ("5.439028E-0" of "5.439028E-03") reads as another
    // value.  Only a count may end a file so, as real files do ("Number of
    // calibrations: 0"): the lines that follow a count must match it.
    const bool counts = f.blk == 60 ? f.f1 == 3 || f.f1 == 5 : count_field(f.blk, f.f1);
    if (pos_ > text_.size() && (f.range || !counts))
        fail_field(f, f.value, "the file ends inside this line, which has no newline: it looks cut short");
    if (f.blk == 60) {
        // Response reference: the dictionary blockettes that follow belong
        // to the stage it names.
        if (f.f1 == 4) {
            long long s = integer(f);
            if (s < 0 || s > INT_MAX) fail_field(f, first_token(f.value), "expected a stage number (0 or more)");
            dict_stage_ = static_cast<int>(s);
        }
        if (blks_.empty() || blks_.back().type != 60) {
            add_blk(Blk{60, -1, f.no, f.no, begin, end}, f);
            blks_.back().l0 = blks_.back().l1 = scalars_.size();
        }
        Blk &b = blks_.back();
        b.end = end;
        b.last_line = f.no;
        keep_scalar(b, f);
        if (!f.range) b.fields[f.f1 >> 6] |= std::uint64_t(1) << (f.f1 & 63);
        if (f.f1 == 5 && !f.range) b.responses += count(f);
        return;
    }
    if (!response_blockette(f.blk))
        fail_field(f, f.line.substr(0, 0),
                   "blockette " + std::to_string(f.blk) + " is not a response blockette this reader knows");
    const bool list = repeatable(f);
    const std::uint64_t bit = std::uint64_t(1) << (f.f1 & 63);
    std::uint64_t &word = seen_[f.f1 >> 6];
    if (blks_.empty() || blks_.back().type != f.blk || (!list && (word & bit))) {
        Blk b{f.blk, -1, f.no, f.no, begin, end};
        if (dictionary(f.blk)) {
            if (dict_stage_ < 0)
                fail_field(f, f.line.substr(0, 0),
                           "dictionary blockette outside a response reference (no B060F04 before it)");
            b.stage = dict_stage_;
        }
        b.l0 = b.l1 = scalars_.size();
        add_blk(b, f);
        seen_[0] = seen_[1] = 0;
    }
    Blk &b = blks_.back();
    b.last_line = f.no;
    if (!list) {
        word |= bit;
        b.fields[f.f1 >> 6] |= bit;
        keep_scalar(b, f);
    } else if (listing_) {
        count_row(b, f);
    }
    b.end = end;
    if (!dictionary(f.blk) && f.f1 == stage_field(f.blk) && !f.range) {
        long long s = integer(f);
        if (s < 0 || s > INT_MAX) fail_field(f, first_token(f.value), "expected a stage number (0 or more)");
        b.stage = static_cast<int>(s);
    }
}

// A line of a listed epoch that list_row does not count: as a converted
// epoch reads it.  A fault is the epoch's, and the lines after it are
// still read for the stages they count.
void Reader::list_line(const Field &f, bool tagged, std::string_view line, std::size_t lead, std::size_t begin) {
    try {
        if (!tagged)
            fail_at(no_, line, line.substr(lead, 0),
                    "expected a RESP line \"BnnnFnn ...\", " + found(line.substr(lead)));
        body_line(f, begin);
    } catch (const Error &e) {
        if (list_error_.empty()) list_error_ = e.what();
    }
}

// A list line of the blockette being read, counted from its tag alone
// (list lines are most of a file); false for any other line.  Its tag is
// kept, so that the lines after it with the same tag are counted on a
// compare (same_row).
bool Reader::list_row(const Field &f, std::string_view tag) {
    if (blks_.empty() || f.blk != blks_.back().type || !repeatable(f)) return false;
    row_blk_ = f.blk;
    row_tag_ = tag;
    row_slot_ = list_slot(f.blk, f.f1);
    count_row_line();
    return true;
}

// Whether l is a list line with the tag of the last one list_row counted,
// in a blockette of the same type, which parse_tag would read alike; it is
// counted.
bool Reader::same_row(std::string_view l) {
    const std::size_t n = row_tag_.size();
    if (n == 0 || l.size() < n || blks_.empty() || blks_.back().type != row_blk_) return false;
    if (!same_bytes(l.data(), row_tag_.data(), n) || (l.size() > n && !blank(l[n]) && l[n] != ':')) return false;
    count_row_line();
    return true;
}

// The lines after a row same_row counted that start with its tag, as
// same_row reads them, counted in one loop (most lines of a listed epoch).
// A line with blanks before its tag, or the last line when it has no
// newline, is left to the loop of run().
void Reader::count_rows() {
    if (row_tag_.size() >= 8) count_rows_by<std::uint64_t>();
    else count_rows_by<std::uint32_t>();
}

// The tag (4 to 16 bytes) as two words W that overlap, compared in place
// (same_bytes).
template <class W> void Reader::count_rows_by() {
    const std::size_t n = row_tag_.size();
    const char *const t = text_.data();
    W head, tail;
    std::memcpy(&head, row_tag_.data(), sizeof(W)), std::memcpy(&tail, row_tag_.data() + n - sizeof(W), sizeof(W));
    const auto starts_row = [&](const char *p) {
        W a, b;
        std::memcpy(&a, p, sizeof(W)), std::memcpy(&b, p + n - sizeof(W), sizeof(W));
        return a == head && b == tail && (blank(p[n]) || p[n] == ':');
    };
    while (pos_ + n < text_.size() && starts_row(t + pos_)) {
        const std::size_t e = newlines_.next(pos_ + n);
        if (e == text_.size()) return;
        pos_ = e + 1;
        ++no_;
        count_row_line();
    }
}

// Hands the listed epoch up: its channel, or its first fault with the
// stages its blockettes number.
void Reader::list_epoch() {
    const std::size_t position = out_.candidates.size() - 1;
    std::string error = std::move(list_error_);
    list_error_.clear();
    if (error.empty()) {
        try {
            epoch_channel(listed_);
        } catch (const Error &e) {
            error = e.what();
        }
        if (error.empty()) {
            listed_.lines = src_.lines;
            listed_.where_of = [this](std::size_t i) { return place(*stage_at_[i].first, stage_at_[i].stage); };
            listing_ = false;
            req_.list(position, &listed_);
            return;
        }
    }
    listing_ = false;
    req_.list(position, nullptr, std::move(error), counted_stages());
}

// The stages the epoch's blockettes number (above 0; a stage-0 polynomial
// alone is one).
int Reader::counted_stages() const {
    std::vector<int> numbers;
    bool poly0 = false;
    for (const Blk &b : blks_) {
        if (b.stage > 0) numbers.push_back(b.stage);
        if (b.stage == 0 && role(b.type) == Role::Poly) poly0 = true;
    }
    std::sort(numbers.begin(), numbers.end());
    const std::size_t n = static_cast<std::size_t>(std::unique(numbers.begin(), numbers.end()) - numbers.begin());
    if (n == 0 && poly0) return 1;
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

ReadResult Reader::run() {
    State state = State::Before;
    std::string_view line;
    std::size_t begin;
    while (next_line(line, begin)) {
        std::size_t lead = 0;
        while (lead < line.size() && blank(line[lead])) ++lead;
        if (lead == line.size() || line[lead] == '#') continue;
        if (state == State::List && pos_ <= text_.size() && same_row(line.substr(lead))) {
            count_rows();
            continue;
        }
        Field f;
        std::size_t len;
        const bool tagged = parse_tag(line.substr(lead), f, len);
        if (state == State::List && tagged && list_row(f, line.substr(lead, len))) continue;
        if (tagged) {
            f.line = line;
            f.no = no_;
            f.value = value_of(f, line.substr(lead + len));
        }
        if (tagged && f.blk == 50 && f.f1 == 3 && !f.range) {
            end_epoch(state);
            state = State::Header;
            hdr_ = Header();
            hdr_.first_no = no_;
            hdr_.begin = begin;
            hdr_.sta = first_token(f.value);
            code_.clear();
            stage_ = -1;
            continue;
        }
        if (state == State::Before) {
            if (!tagged)
                fail_at(no_, line, line.substr(lead, 0),
                        "expected a RESP line \"BnnnFnn ...\", " + found(line.substr(lead)));
            fail_at(no_, line, line.substr(lead, 0),
                    tag_name(f.blk, f.f1, f.f2) + " before the first channel header (B050F03 station)");
        }
        if (state == State::Header) {
            if (tagged && header_field(f)) continue;
            state = start_body();
        }
        if (state == State::Skip) {
            // skip_epoch stops on a B050F03 line, handled above; anything
            // else here is the rest of a rejected epoch.
            skip_epoch();
            continue;
        }
        if (state == State::List) {
            list_line(f, tagged, line, lead, begin);
            continue;
        }
        if (!tagged)
            fail_at(no_, line, line.substr(lead, 0),
                    "expected a RESP line \"BnnnFnn ...\", " + found(line.substr(lead)));
        body_line(f, begin);
    }
    end_epoch(state);
    for (Channel &c : out_.matched) c.lines = src_.lines >= 0 ? src_.lines : no_;
    if (req_.index) {
        close_indexed(text_.size());
        out_.lines = no_;
    }
    return std::move(out_);
}

// ---------------------------------------------------------------- stages

void Reader::read_paz(const Blk &b, const PazFields &k, Stage &s, char &type, bool first) {
    char t = 0;
    Count nz, np;
    RowForm zform, pform;
    const std::size_t z0 = s.zeros.size(), p0 = s.poles.size();
    each_field(b, [&](const Field &f) {
        if (f.range) {
            if (f.f1 == k.zeros) keep_row(f, zform, "zeros", s.zeros, s.zero_errors);
            else if (f.f1 == k.poles) keep_row(f, pform, "poles", s.poles, s.pole_errors);
            return;
        }
        if (stage_text(f, k.in, k.out, k.name, s, first)) return;
        if (f.f1 == k.type) t = letter(f, "ABD");
        else if (f.f1 == k.a0) {
            double v = number(f);
            if (first) s.normalization = v;
        } else if (f.f1 == k.freq) {
            double v = number(f);
            if (first) s.frequency = v;
        } else if (f.f1 == k.nz) nz = Count{count(f), f};
        else if (f.f1 == k.np) np = Count{count(f), f};
    });
    kept_letter(b, k.type, "transfer function type", "type", t, type, first);
    require(b, {{k.a0, "A0 normalization factor"}, {k.freq, "normalization frequency"}});
    check_lists(b, {{nz, k.nz, k.zeros, k.zeros + 3, "zeros", z0, s.zeros.size(), s.listed.zeros},
                    {np, k.np, k.poles, k.poles + 3, "poles", p0, s.poles.size(), s.listed.poles}});
}

void Reader::read_coef(const Blk &b, const CoefFields &k, Stage &s, char &type, bool first) {
    char t = 0;
    Count nn, nd;
    RowForm nform, dform;
    const std::size_t n0 = s.num.size(), d0 = s.den.size();
    each_field(b, [&](const Field &f) {
        if (f.range) {
            if (f.f1 == k.num) keep_row(f, nform, "numerators", s.num, s.num_errors);
            else if (f.f1 == k.den) keep_row(f, dform, "denominators", s.den, s.den_errors);
            return;
        }
        if (stage_text(f, k.in, k.out, k.name, s, first)) return;
        if (f.f1 == k.type) t = letter(f, "ABD");
        else if (f.f1 == k.nnum) nn = Count{count(f), f};
        else if (f.f1 == k.nden) nd = Count{count(f), f};
    });
    kept_letter(b, k.type, "transfer function type", "type", t, type, first);
    check_lists(b, {{nn, k.nnum, k.num, k.num + 1, "numerators", n0, s.num.size(), s.listed.num},
                    {nd, k.nden, k.den, k.den + 1, "denominators", d0, s.den.size(), s.listed.den}});
}

void Reader::read_list(const Blk &b, const ListFields &k, Stage &s, bool first) {
    Count n;
    RowForm form;
    const std::size_t r0 = s.freqs.size();
    each_field(b, [&](const Field &f) {
        if (f.range) {
            if (f.f1 != k.rows) return;
            double v[5];
            row(f, 5, v, form, "frequency, amplitude, its error, phase, its error");
            const std::size_t m = s.freqs.size();
            if (m >= 1) {
                const double step = v[0] - s.freqs[m - 1];
                const bool turns = m >= 2 && (s.freqs[m - 1] - s.freqs[m - 2] > 0) != (step > 0);
                if (step == 0 || turns)
                    fail_field(f, f.line.substr(0, 0), "frequencies must be strictly increasing or decreasing");
            }
            room(f, m, "rows");
            s.freqs.push_back(v[0]);
            s.amps.push_back(v[1]);
            s.amp_errors.push_back(v[2]);
            s.phases.push_back(v[3]);
            s.phase_errors.push_back(v[4]);
            return;
        }
        if (stage_text(f, k.in, k.out, k.name, s, first)) return;
        if (f.f1 == k.n) n = Count{count(f), f};
    });
    check_lists(b, {{n, k.n, k.rows, k.rows + 4, "rows", r0, s.freqs.size(), s.listed.rows}});
}

// Reads the listed coefficients into s.num; the caller expands symmetry.
void Reader::read_fir(const Blk &b, Stage &s, char &sym, bool first) {
    const FirFields &k = kB061;
    char y = 0;
    Count n;
    RowForm form;
    const std::size_t c0 = s.num.size();
    each_field(b, [&](const Field &f) {
        if (f.f1 == k.coefs) {
            double v;
            values(f, 1, &v, form);
            room(f, s.num.size(), "coefficients");
            s.num.push_back(v);
            return;
        }
        if (f.range) return;
        if (stage_text(f, k.in, k.out, k.name, s, first)) return;
        if (f.f1 == k.sym) y = letter(f, "ABC");
        else if (f.f1 == k.n) n = Count{count(f), f};
    });
    kept_letter(b, k.sym, "symmetry code", "symmetry", y, sym, first);
    check_lists(b, {{n, k.n, k.coefs, k.coefs, "coefficients", c0, s.num.size(), s.listed.num}});
}

void Reader::read_poly(const Blk &b, Stage &s, bool first) {
    Count n;
    RowForm form;
    const std::size_t c0 = s.coefficients.size();
    each_field(b, [&](const Field &f) {
        if (f.range) {
            if (f.f1 != kPolyCoefs) return;
            double v[2];
            row(f, 2, v, form, "coefficient, error");
            room(f, s.coefficients.size(), "coefficients");
            s.coefficients.push_back(v[0]);
            return;
        }
        if (stage_text(f, kPolyIn, kPolyOut, 0, s, first)) return;
        if (f.f1 == kPolyN) n = Count{count(f), f};
    });
    check_lists(b, {{n, kPolyN, kPolyCoefs, kPolyCoefs + 1, "coefficients", c0, s.coefficients.size(),
                     s.listed.coefficients}});
}

void Reader::read_dec(const Blk &b, const DecFields &k, Decimation &d) {
    bool has_factor = false;
    d.present = true;
    each_field(b, [&](const Field &f) {
        if (f.range) return;
        if (f.f1 == k.rate) {
            d.rate = number(f);
            // 0 is what some writers give a stage that needs no rate.
            if (!(d.rate >= 0))
                fail_field(f, first_token(f.value),
                           "expected a sample rate of 0 or more, " + found(first_token(f.value)));
            d.has_rate = true;
        } else if (f.f1 == k.factor) {
            long long v = integer(f);
            if (v < 1 || v > INT_MAX)
                fail_field(f, first_token(f.value),
                           "expected a decimation factor of 1 or more, " + found(first_token(f.value)));
            d.factor = static_cast<int>(v);
            has_factor = true;
        } else if (f.f1 == k.offset) {
            long long v = integer(f);
            if (v < 0 || v > INT_MAX)
                fail_field(f, first_token(f.value),
                           "expected a decimation offset of 0 or more, " + found(first_token(f.value)));
            d.offset = static_cast<int>(v);
        } else if (f.f1 == k.delay) {
            d.delay = number(f);
        } else if (f.f1 == k.correction) {
            d.correction = number(f);
        }
    });
    if (!d.has_rate) missing(b, k.rate, "input sample rate");
    if (!has_factor) missing(b, k.factor, "decimation factor");
    require(b, {{k.offset, "decimation offset"}, {k.delay, "estimated delay"}, {k.correction, "correction applied"}});
}

void Reader::read_gain(const Blk &b, const GainFields &k, double &gain, double &freq) {
    bool has_gain = false, has_freq = false;
    Count ncal;
    long long rows = listing_ ? b.rows[0] : 0;
    each_field(b, [&](const Field &f) {
        if (f.range) {
            rows += f.f1 == k.ncal + 1;
            return;
        }
        if (f.f1 == k.ncal) {
            ncal = Count{count(f), f};
        } else if (f.f1 == k.gain) {
            gain = number(f);
            has_gain = true;
        } else if (f.f1 == k.freq) {
            freq = number(f);
            has_freq = true;
        }
    });
    if (!has_gain) missing(b, k.gain, "gain");
    if (!has_freq) missing(b, k.freq, "gain frequency");
    require(b, {{k.ncal, "number of calibrations"}});
    // Writers may leave the calibrations out; those they list must all be there.
    if (rows) check_count(ncal, static_cast<std::size_t>(rows), "calibrations", b, k.ncal + 1, k.ncal + 3);
}

void Reader::row(const Field &f, int n, double *out, RowForm &form, const char *what) const {
    if (f.f2 != f.f1 + n - 1)
        fail_field(f, f.line.substr(0, 0), "expected " + tag_name(f.blk, f.f1, f.f1 + n - 1) + " (" + what + ")");
    values(f, n, out, form);
}

template <class T>
void Reader::keep_row(const Field &f, RowForm &form, const char *what, std::vector<T> &values,
                      std::vector<T> &errors) const {
    constexpr bool root = std::is_same_v<T, Cplx>;
    double v[4];
    row(f, root ? 4 : 2, v, form, root ? "real, imaginary and their errors" : "coefficient, error");
    room(f, values.size(), what);
    if constexpr (root) {
        values.push_back(Cplx{v[0], v[1]});
        errors.push_back(Cplx{v[2], v[3]});
    } else {
        values.push_back(v[0]);
        errors.push_back(v[1]);
    }
}

bool Reader::stage_text(const Field &f, int in, int out, int name, Stage &s, bool first) {
    if (f.f1 == in) {
        if (first) read_unit(f.value, s.input_units, s.input_units_description);
    } else if (f.f1 == out) {
        if (first) read_unit(f.value, s.output_units, s.output_units_description);
    } else if (name && f.f1 == name) {
        if (first) s.description = name_of(f.value);
    } else {
        return false;
    }
    return true;
}

void Reader::kept_letter(const Blk &b, int field, const char *what, const char *word, char got, char &kept,
                         bool first) const {
    if (!got) missing(b, field, what);
    if (first) kept = got;
    else if (got != kept)
        fail_blk(b, std::string("continuation of ") + word + " " + got + " after " + word + " " + kept);
}

void Reader::check_lists(const Blk &b, std::initializer_list<CountedList> lists) const {
    std::size_t got[2] = {0, 0};
    int slot = 0;
    for (const CountedList &l : lists) {
        got[slot] = listed(b, slot, l.first, l.now);
        if (l.n.n < 0 && got[slot])
            fail_blk(b, std::string(l.what) + " listed without their count (" + tag_name(b.type, l.count, l.count) +
                            ")");
        ++slot;
    }
    for (const CountedList &l : lists)
        if (!b.has(l.count)) missing(b, l.count, std::string("number of ") + l.what);
    slot = 0;
    for (const CountedList &l : lists) check_count(l.n, got[slot++], l.what, b, l.row, l.last);
    slot = 0;
    if (listing_)
        for (const CountedList &l : lists) l.listed += got[slot++];
}

void Reader::check_count(const Count &n, std::size_t got, const char *what, const Blk &b, int f1, int f2) const {
    if (n.n >= 0 && static_cast<std::size_t>(n.n) != got)
        fail_field(n.at, first_token(n.at.value),
                   std::to_string(n.n) + " " + what + " announced, " + std::to_string(got) + " " +
                       tag_name(b.type, f1, f2) + " lines follow");
}

// The blockettes of the epoch in stage order, a response reference checked
// against the dictionary blockettes it announces and left out.
std::vector<const Blk *> Reader::stage_order() {
    std::vector<const Blk *> order;
    order.reserve(blks_.size());
    for (std::size_t i = 0; i < blks_.size(); ++i) {
        const Blk &b = blks_[i];
        if (b.type == 60) {
            // A response reference announces the dictionary blockettes that follow it.
            stage_ = i + 1 < blks_.size() && dictionary(blks_[i + 1].type) ? blks_[i + 1].stage : -1;
            require(b, {{3, "number of stages"}, {4, "stage sequence number"}, {5, "number of responses"}});
            std::size_t k = i + 1;
            while (k < blks_.size() && dictionary(blks_[k].type)) ++k;
            if (static_cast<long long>(k - i - 1) != b.responses)
                fail_blk(b, std::to_string(b.responses) + " responses announced (B060F05), " +
                                std::to_string(k - i - 1) + " dictionary blockettes follow");
            continue;
        }
        if (b.stage < 0) {
            stage_ = -1;
            const int sf = stage_field(b.type);
            missing(b, sf, "stage sequence number");
        }
        order.push_back(&b);
    }
    std::stable_sort(order.begin(), order.end(), [](const Blk *a, const Blk *b) { return a->stage < b->stage; });
    return order;
}

// The blockettes of the stage that starts at order[i], by role; i moves past them.
Reader::StageBlks Reader::stage_blockettes(const std::vector<const Blk *> &order, std::size_t &i) {
    StageBlks g;
    g.number = order[i]->stage;
    stage_ = g.number;
    for (; i < order.size() && order[i]->stage == g.number; ++i) {
        const Blk *b = order[i];
        g.last = b;
        Role r = role(b->type);
        if (r == Role::Dec) {
            if (g.dec) fail_blk(*b, "a second decimation blockette in one stage");
            g.dec = b;
        } else if (r == Role::Gain) {
            // Several gains in one stage (RESP.multiple_gain_blockettes):
            // the last one counts.  In the files seen, the later
            // blockettes are the later calibrations, and the last one
            // agrees with the overall sensitivity.  The others must
            // be whole blockettes too.
            if (g.gain) {
                const GainFields &k = g.gain->type == 58 ? kB058 : kB048;
                require(*g.gain, {{k.gain, "gain"}, {k.freq, "gain frequency"}, {k.ncal, "number of calibrations"}});
            }
            g.gain = b;
        } else {
            if (!g.filters.empty() && role(g.filters.front()->type) != r)
                fail_blk(*b, "a stage holds one kind of filter, but this one follows a B0" +
                                 std::to_string(g.filters.front()->type));
            g.filters.push_back(b);
        }
    }
    return g;
}

// Stage 0: the overall sensitivity, or a whole-chain polynomial.
void Reader::stage_zero(const StageBlks &g, double gain, double freq, Channel &ch, Stage &poly0, bool &has_poly0) {
    if (g.dec) fail_blk(*g.dec, "a decimation in stage 0 (the overall sensitivity)");
    for (const Blk *b : g.filters)
        if (role(b->type) != Role::Poly) fail_blk(*b, "a filter in stage 0 (the overall sensitivity)");
    if (g.gain) {
        ch.has_sensitivity = true;
        ch.sensitivity = gain;
        ch.sensitivity_frequency = freq;
    }
    poly0.lists_left_out = listing_;
    for (std::size_t q = 0; q < g.filters.size(); ++q) read_poly(*g.filters[q], poly0, q == 0);
    if (!g.filters.empty()) {
        has_poly0 = true;
        poly0.kind = Kind::POLYNOMIAL;
        poly0.sequence = 0;
        place_stage(poly0, *g.filters.front());
    }
}

// What the filters of each role make of a stage; a stage without filters
// holds a gain, a decimation, or both.
void Reader::paz_filters(const StageBlks &g, Stage &s, double) {
    char type = 0;
    for (std::size_t q = 0; q < g.filters.size(); ++q)
        read_paz(*g.filters[q], g.filters[q]->type == 53 ? kB053 : kB043, s, type, q == 0);
    s.kind = type == 'D' ? Kind::IIR : Kind::PAZ;
    s.transfer_hz = type == 'B';
}

void Reader::coef_filters(const StageBlks &g, Stage &s, double gf) {
    char type = 0;
    for (std::size_t q = 0; q < g.filters.size(); ++q)
        read_coef(*g.filters[q], g.filters[q]->type == 54 ? kB054 : kB044, s, type, q == 0);
    const ListLengths n = s.lengths();
    if (type == 'D') {
        // No coefficients: a gain, like a stage holding only a B058
        // (the digitizer's gain stage, often with its decimation).
        s.kind = Kind::FIR;
        s.gain_only = n.num == 0 && n.den == 0;
        return;
    }
    // Analog coefficients: only the constant form is supported.
    if (n.den != 0 || n.num > 1)
        fail_blk(*g.filters.front(), std::string("analog coefficients (type ") + type +
                                         ") with denominators or several numerators are not supported");
    s.kind = Kind::PAZ;
    s.normalization = s.num.empty() ? 1.0 : s.num[0];  // a listed stage leaves its A0 at 1
    s.frequency = gf;
    s.num.clear();
    s.num_errors.clear();
    s.listed.num = 0;
}

void Reader::list_filters(const StageBlks &g, Stage &s, double) {
    for (std::size_t q = 0; q < g.filters.size(); ++q)
        read_list(*g.filters[q], g.filters[q]->type == 55 ? kB055 : kB045, s, q == 0);
    s.kind = Kind::FAP;
}

void Reader::fir_filters(const StageBlks &g, Stage &s, double) {
    char type = 0;
    for (std::size_t q = 0; q < g.filters.size(); ++q) read_fir(*g.filters[q], s, type, q == 0);
    s.kind = Kind::FIR;
    s.symmetry = type == 'B' ? Symmetry::Odd : type == 'C' ? Symmetry::Even : Symmetry::None;
    const std::size_t m = s.lengths().num;
    if (m == 0) {
        s.gain_only = true;
    } else if (s.symmetry != Symmetry::None) {
        // B: 2m-1 taps, the last listed is the centre; C: 2m taps.
        const std::size_t full = type == 'B' ? 2 * m - 1 : 2 * m;
        if (s.lists_left_out) {
            s.listed.num = full;
            return;
        }
        if (full > kMaxStageValues)
            fail_blk(*g.filters.back(),
                     too_many_values("coefficients") + " (" + std::to_string(m) + " listed, " + std::to_string(full) +
                         " by their symmetry)",
                     Code::Limit);
        s.num.resize(full);
        for (std::size_t k = 0; k < m; ++k) s.num[full - 1 - k] = s.num[k];
    }
}

void Reader::poly_filters(const StageBlks &g, Stage &s, double) {
    for (std::size_t q = 0; q < g.filters.size(); ++q) read_poly(*g.filters[q], s, q == 0);
    s.kind = Kind::POLYNOMIAL;
}

void Reader::gain_only_filters(const StageBlks &, Stage &s, double) { s.gain_only = true; }

void Reader::place_stage(Stage &s, const Blk &b) {
    if (listing_) stage_at_.push_back({&b, stage_});
    else s.where = place(b);
}

// A stage above 0 of its blockettes, into s (a new stage).
void Reader::stage_of(const StageBlks &g, double gain, double freq, Stage &s) {
    s.sequence = g.number;
    s.lists_left_out = listing_;
    place_stage(s, g.filters.empty() ? (g.dec ? *g.dec : *g.gain) : *g.filters.front());
    if (g.dec) {
        if (g.dec->type == 57) read_dec(*g.dec, kB057, s.decimation);
        else read_dec(*g.dec, kB047, s.decimation);
    }
    using Fill = void (Reader::*)(const StageBlks &, Stage &, double);
    static constexpr Fill kFill[] = {
        &Reader::paz_filters,  // Role::Paz
        &Reader::coef_filters, // Role::Coef
        &Reader::list_filters, // Role::List
        &Reader::fir_filters,  // Role::Fir
        &Reader::poly_filters, // Role::Poly
        nullptr,               // Role::Dec: never a filter
        &Reader::gain_only_filters, // Role::Gain: no filter
    };
    const Role r = g.filters.empty() ? Role::Gain : role(g.filters.front()->type);
    (this->*kFill[static_cast<int>(r)])(g, s, freq);
    s.gain = gain;
    s.gain_frequency = freq;
    s.has_gain = g.gain != nullptr;
}

// The Channel of the blockettes of the epoch just read, into ch.
void Reader::epoch_channel(Channel &ch) {
    const Candidate &cand = out_.candidates.back();
    std::vector<Stage> stages = std::move(ch.stages);  // their storage, kept from a listing's last epoch
    stages.clear();
    ch = channel_of(cand);
    ch.stages = std::move(stages);
    ch.insname = ch.cha;  // RESP names no instrument
    stage_at_.clear();

    const std::vector<const Blk *> order = stage_order();
    bool has_poly0 = false;
    Stage poly0;
    for (std::size_t i = 0; i < order.size();) {
        const StageBlks g = stage_blockettes(order, i);
        double gain = 1, freq = 0;
        if (g.gain) {
            if (g.gain->type == 58) read_gain(*g.gain, kB058, gain, freq);
            else read_gain(*g.gain, kB048, gain, freq);
        }
        if (g.number == 0) {
            stage_zero(g, gain, freq, ch, poly0, has_poly0);
            continue;
        }
        if (ch.stages.size() == kMaxChannelStages)
            fail_blk(*g.last, "more than " + std::to_string(kMaxChannelStages) + " stages in one channel epoch",
                     Code::Limit);
        stage_of(g, gain, freq, ch.stages.emplace_back());
    }

    stage_ = -1;
    // The channel's units are those of its first and last stages that name
    // them (finish_channel): so are their descriptions.
    for (const Stage &s : ch.stages)
        if (!s.input_units.empty()) {
            ch.input_units_description = s.input_units_description;
            break;
        }
    for (auto it = ch.stages.rbegin(); it != ch.stages.rend(); ++it)
        if (!it->output_units.empty()) {
            ch.output_units_description = it->output_units_description;
            break;
        }
    if (ch.stages.empty()) {
        // A polynomial given as stage 0 describes the whole chain; next to
        // other stages it would repeat them, and is left out.
        if (!has_poly0)
            fail_at(hdr_.first_no, std::string_view(), std::string_view(),
                    "no response stages in the channel epoch (only an overall sensitivity, or nothing)");
        ch.stages.push_back(std::move(poly0));
    } else if (has_poly0 && listing_) {
        stage_at_.erase(stage_at_.begin());  // poly0's, placed first
    }
}

} // namespace

ReadResult read_resp(const Source &src, const ReadRequest &req) {
    Reader r(src, req);
    return r.run();
}

} // namespace resp
