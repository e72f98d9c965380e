// json.cpp - the native JSON format, "format": "response/1".
//
// One document is one channel: a top-level object with "format",
// "instrument" and "stages", each stage an object whose "type" selects the
// keys it may hold (docs/json-format.md lists them all).
//
// The document is read in one pass of SAX events from nlohmann::json, each
// value checked and stored the moment it arrives, so nothing but the Stage
// arrays themselves is kept and the first fault in document order is the one
// reported.  The schema fixes how deep a valid document nests (five levels);
// the first container where the schema wants something else is an error, so
// hostile nesting never gets further than that.
//
// Messages name the file, the line and column (1-based, in bytes) and the
// path of the value: "f.json:12:7: stages[1].poles[2]: expected [real,
// imaginary]".  The parser's DOM keeps no positions, so the input is fed
// through an iterator that counts the bytes the lexer has consumed; at each
// event the start of the token is found by skipping forward from the end of
// the previous one over blanks, ',' and ':'.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "readers/reader.hpp"

namespace resp {
namespace {

using json = nlohmann::json;

// Bytes of the parser's own explanation kept in a syntax message.
constexpr std::size_t kParserText = 200;
// What "gain_rules" may be.
constexpr const char *kGainRulesValues = "expected \"field\" or \"as written\"";

// Gives the lexer one byte at a time and counts them.
struct CountingIter {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;

    // The next byte to hand out. Equality compares this alone, so the end iterator matches
    // whatever the counter says.
    const char *p = nullptr;
    // Points at the Reader's consumed_ rather than holding a count of its own: iterators get
    // copied on their way into the parser, and each copy has to advance the same counter.
    std::size_t *consumed = nullptr;

    reference operator*() const { return *p; }
    CountingIter &operator++() {
        ++p;
        ++*consumed;
        return *this;
    }
    // Goes through the prefix form so that one step adds exactly one to the shared counter.
    CountingIter operator++(int) {
        CountingIter old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIter &o) const { return p == o.p; }
    bool operator!=(const CountingIter &o) const { return p != o.p; }
};

// Bits of Kind, for the stage kinds a key belongs to.
constexpr unsigned bit(Kind k) { return 1u << static_cast<unsigned>(k); }
// One bit per stage kind lets a row of kKeys name several kinds at once: kPaz | kIir on "poles"
// admits both. Whether a key fits a stage is then a single AND with bit(st_.kind).
constexpr unsigned kPaz = bit(Kind::PAZ), kFap = bit(Kind::FAP), kFir = bit(Kind::FIR), kIir = bit(Kind::IIR),
                   kFap2 = bit(Kind::FAP2), kPoly = bit(Kind::POLYNOMIAL);
// Has to include every Kind. "type" itself carries this mask, so end_stage() would refuse the
// "type" key of a kind left out here.
constexpr unsigned kAll = kPaz | kFap | kFir | kIir | kFap2 | kPoly;

// The JSON value a key takes. Numbers and Complexes are arrays and enter through open(); the other
// three arrive as scalars in stage_value().
enum class Shape { Text, Number, Integer, Numbers, Complexes };

// The keys of a stage, in the order of kKeys.
enum class SK {
    // A name's position is also its index in kKeys and its bit in seen_, so a new key goes to the
    // same place in both lists. count stays last, because it sizes the table; it also stands for
    // "no key yet".
    type, sequence, description, author, apply, gain, gain_frequency, input_units, output_units,
    transfer, normalization, frequency, poles, pole_errors, zeros, zero_errors,
    samplerate, decimation_factor, decimation_offset, midpoint, delay, correction,
    numerator, numerator_errors, denominator, denominator_errors, symmetry,
    frequencies, amplitudes, phases, amplitude_errors, phase_errors,
    amplitude_errors_high, amplitude_errors_low, phase_errors_high, phase_errors_low,
    coefficients, input_units_description, output_units_description, count
};
// 39 keys, more than a 32-bit word can flag, hence the 64-bit seen_ and the masks shifted from a
// std::uint64_t. More than 64 keys would need another representation.
constexpr std::size_t kStageKeys = static_cast<std::size_t>(SK::count);

struct StageKey {
    std::string_view name;
    Shape shape;
    // Mask of the kinds that may hold the key. member() tests it if the stage's type is already
    // known, end_stage() if the type came later.
    unsigned kinds;
};

// Rows follow SK exactly, since member() turns a row number straight into an SK. Swapped rows
// would store values under the wrong key, and too few rows would still compile, leaving rows with
// an empty name at the end.
constexpr std::array<StageKey, kStageKeys> kKeys{{
    {"type", Shape::Text, kAll},
    {"sequence", Shape::Integer, kAll},
    {"description", Shape::Text, kAll},
    {"author", Shape::Text, kAll},
    {"apply", Shape::Integer, kAll},
    {"gain", Shape::Number, kAll},
    {"gain_frequency", Shape::Number, kAll},
    {"input_units", Shape::Text, kAll},
    {"output_units", Shape::Text, kAll},
    {"transfer", Shape::Text, kPaz},
    {"normalization", Shape::Number, kPaz | kIir},
    {"frequency", Shape::Number, kPaz | kIir},
    {"poles", Shape::Complexes, kPaz | kIir},
    {"pole_errors", Shape::Complexes, kPaz | kIir},
    {"zeros", Shape::Complexes, kPaz | kIir},
    {"zero_errors", Shape::Complexes, kPaz | kIir},
    {"samplerate", Shape::Number, kFir | kIir},
    {"decimation_factor", Shape::Integer, kFir},
    {"decimation_offset", Shape::Integer, kFir},
    {"midpoint", Shape::Number, kFir},
    {"delay", Shape::Number, kFir | kIir},
    {"correction", Shape::Number, kFir | kIir},
    {"numerator", Shape::Numbers, kFir},
    {"numerator_errors", Shape::Numbers, kFir},
    {"denominator", Shape::Numbers, kFir},
    {"denominator_errors", Shape::Numbers, kFir},
    {"symmetry", Shape::Text, kFir},
    {"frequencies", Shape::Numbers, kFap | kFap2},
    {"amplitudes", Shape::Numbers, kFap | kFap2},
    {"phases", Shape::Numbers, kFap | kFap2},
    {"amplitude_errors", Shape::Numbers, kFap},
    {"phase_errors", Shape::Numbers, kFap},
    {"amplitude_errors_high", Shape::Numbers, kFap2},
    {"amplitude_errors_low", Shape::Numbers, kFap2},
    {"phase_errors_high", Shape::Numbers, kFap2},
    {"phase_errors_low", Shape::Numbers, kFap2},
    {"coefficients", Shape::Numbers, kPoly},
    {"input_units_description", Shape::Text, kAll},
    {"output_units_description", Shape::Text, kAll},
}};

// k must be a real key: SK::count would index one past the end of the table.
constexpr const StageKey &key_of(SK k) { return kKeys[static_cast<std::size_t>(k)]; }

// The top-level keys: the channel's code, epoch, place and descriptions
// (an export's, so that it stands alone) beside its response.
enum class RK {
    // Tied to kRootKeys by position, as SK is to kKeys. The position is also the key's bit in
    // root_seen_.
    format, instrument, sensitivity, sensitivity_frequency, input_units, output_units, stages, gain_rules,
    network, station, location, channel, start, end, sensor, datalogger, latitude, longitude, elevation, depth,
    azimuth, dip, sample_rate, input_units_description, output_units_description, sensitivity_units, sacpz_a0,
    gains_in_constant, count
};
struct RootKey {
    std::string_view name;
    // Read in open() to word the message when an array or object arrives where a scalar belongs.
    // Scalars are checked key by key in root_value(), so changing a shape here does not change
    // what is accepted.
    Shape shape;  // Text or Number; format, gain_rules and stages say what they expect themselves
};
// The Text given for "stages" is a filler: open() deals with that key before it would look at the
// shape.
constexpr std::array<RootKey, static_cast<std::size_t>(RK::count)> kRootKeys{{
    {"format", Shape::Text}, {"instrument", Shape::Text}, {"sensitivity", Shape::Number},
    {"sensitivity_frequency", Shape::Number}, {"input_units", Shape::Text}, {"output_units", Shape::Text},
    {"stages", Shape::Text}, {"gain_rules", Shape::Text}, {"network", Shape::Text}, {"station", Shape::Text},
    {"location", Shape::Text}, {"channel", Shape::Text}, {"start", Shape::Text}, {"end", Shape::Text},
    {"sensor", Shape::Text}, {"datalogger", Shape::Text}, {"latitude", Shape::Number}, {"longitude", Shape::Number},
    {"elevation", Shape::Number}, {"depth", Shape::Number}, {"azimuth", Shape::Number}, {"dip", Shape::Number},
    {"sample_rate", Shape::Number}, {"input_units_description", Shape::Text},
    {"output_units_description", Shape::Text}, {"sensitivity_units", Shape::Text}, {"sacpz_a0", Shape::Number},
    {"gains_in_constant", Shape::Integer},
}};
static_assert(static_cast<std::size_t>(RK::count) <= 32, "root_seen_ holds one bit per key");

// A number or other scalar as the parser delivered it.
struct Scalar {
    // nlohmann::json reports whole numbers without a minus sign as unsigned and negative ones as
    // signed, so 5 arrives as Uint, -5 as Int and 5.0 as Float. Code that takes numbers has to
    // cope with all three.
    enum class T { Null, Bool, Int, Uint, Float, String } t = T::Null;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    // The lexer's own buffer, null unless t is String, so t is tested before each dereference. It
    // is not const because text() moves the characters out.
    std::string *s = nullptr;

    bool is_number() const { return t == T::Int || t == T::Uint || t == T::Float; }
    // Call it after is_number(): for the other types it returns d, still 0, which would pass for a
    // real value. Whole numbers beyond 2^53 may be rounded to a nearby double.
    double number() const {
        return t == T::Int ? static_cast<double>(i) : t == T::Uint ? static_cast<double>(u) : d;
    }
    // The value as an int, when it is one exactly.
    bool as_int(int &out) const {
        if (t == T::Int) {
            if (i < INT_MIN || i > INT_MAX) return false;
            out = static_cast<int>(i);
            return true;
        }
        if (t == T::Uint) {
            // Tested before the cast, because narrowing first could turn 4294967297 into 1 and
            // hide the overflow.
            if (u > static_cast<std::uint64_t>(INT_MAX)) return false;
            out = static_cast<int>(u);
            return true;
        }
        if (t == T::Float) {
            // Takes 2.0 as 2 and 1e3 as 1000, and refuses 2.5. The range test comes before the
            // cast because converting a double that does not fit an int is undefined; written in
            // the negative, it turns NaN away too.
            if (!(d >= INT_MIN && d <= INT_MAX) || std::floor(d) != d) return false;
            out = static_cast<int>(d);
            return true;
        }
        return false;
    }
};

// A state machine driven by the parser. scalar(), open(), close() and member() take each event,
// and state_ says what it may mean there. Stage values gather in st_, which end_stage() checks as
// a whole and moves into ch_; top-level values go to ch_ directly. A fault leaves through error(),
// which does not return, so no handler has to undo anything. An instance reads one document,
// because nothing resets ch_, root_seen_ or the positions, and it refers to src, which must
// outlive it.
class Reader {
public:
    explicit Reader(const Source &src) : src_(src) {
        // token_start() does not skip these three bytes, so without this step the opening brace
        // would be reported at offset 0 instead of 3.
        if (src.text.substr(0, 3) == "\xEF\xBB\xBF") last_end_ = 3;  // the lexer skips a BOM
    }

    ReadResult read(const ReadRequest &req) {
        // Both iterators share the counter, but the end one is not advanced, so consumed_ follows
        // the lexer alone.
        CountingIter first{src_.text.data(), &consumed_};
        CountingIter last{src_.text.data() + src_.text.size(), &consumed_};
        try {
            json::sax_parse(first, last, this);
        } catch (const json::exception &e) {
            // Faults met during parsing go through error(). This handler is for exceptions the
            // library raises by itself, which carry no position in the form used here, so the file
            // name is added.
            fail(src_.name + ": " + e.what());
        }
        // The closing brace of the top-level object sets Done, after the checks on required keys.
        // Any other state here means those checks have not run.
        if (state_ != St::Done) fail(src_.name + ": incomplete JSON document");

        ch_.lines = count_lines(src_.text);

        ReadResult rr;
        // The candidate is filled before ch_ is moved into matched below; in the other order its
        // codes and times would be read from a moved-from channel. It is listed whether or not the
        // request wants the channel converted.
        rr.candidates.push_back(Candidate{ch_.net, ch_.sta, ch_.loc, ch_.cha, ch_.start, ch_.end, false});
        if (req.converts(ch_.net, ch_.sta, ch_.loc, ch_.cha, ch_.start, ch_.end)) rr.matched.push_back(std::move(ch_));
        else if (req.listing) req.list(0, &ch_);  // converted in full: a document holds one channel
        return rr;
    }

    // ------------------------------------------------------------ SAX events
    bool null() { return scalar(Scalar{}); }
    // The value is dropped because no key takes a boolean. Only its type goes on, so that the
    // key's own check refuses it with the right message.
    bool boolean(bool) {
        Scalar v;
        v.t = Scalar::T::Bool;
        return scalar(v);
    }
    bool number_integer(json::number_integer_t x) {
        Scalar v;
        v.t = Scalar::T::Int;
        v.i = x;
        return scalar(v);
    }
    bool number_unsigned(json::number_unsigned_t x) {
        Scalar v;
        v.t = Scalar::T::Uint;
        v.u = x;
        return scalar(v);
    }
    bool number_float(json::number_float_t x, const std::string &) {
        Scalar v;
        v.t = Scalar::T::Float;
        v.d = x;
        return scalar(v);
    }
    // s is the lexer's buffer and is passed by address, so a long string is not copied. The
    // pointer is good for this event only.
    bool string(std::string &s) {
        Scalar v;
        v.t = Scalar::T::String;
        v.s = &s;
        return scalar(v);
    }
    bool binary(json::binary_t &) { return scalar(Scalar{}); }  // not produced by the JSON lexer
    // The size argument is ignored, since JSON text does not announce how many elements follow.
    // Limits are applied as elements arrive.
    bool start_object(std::size_t) {
        open(true);
        return true;
    }
    bool start_array(std::size_t) {
        open(false);
        return true;
    }
    bool end_object() {
        close();
        return true;
    }
    bool end_array() {
        close();
        return true;
    }
    bool key(std::string &k) {
        member(k);
        return true;
    }
    bool parse_error(std::size_t position, const std::string &, const json::exception &ex) {
        // The library counts bytes from 1, so a fault at its position 1 is offset 0 here. The test
        // keeps a position of 0 from wrapping round.
        std::size_t at = position ? position - 1 : 0;
        // For a number such as 1e999 the parser's position is where its reading stopped, at the
        // end of the digits. token_start() gives the first digit instead, where a reader would
        // look.
        if (dynamic_cast<const json::out_of_range *>(&ex)) at = token_start();  // number overflow
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
        std::string_view what = ex.what();
        if (auto b = what.find("] "); b != std::string_view::npos) what.remove_prefix(b + 2);
        if (what.substr(0, 11) == "parse error") {
            if (auto c = what.find(": "); c != std::string_view::npos) what.remove_prefix(c + 2);
        }
        std::string text = utf8_prefix(what, kParserText);
        if (text.size() < what.size()) text += "...";
        error(at, "", text);
    }

private:
    // The container the next event falls in. open() goes down one step at a time, Root, Stages,
    // Stage, Array, Pair, and close() comes back up one step. The end of the top-level object
    // leads to Done, not back to Top.
    enum class St { Top, Root, Stages, Stage, Array, Pair, Done };

    const Source &src_;
    // May run one byte past the token: the lexer finds the end of a number by reading the byte
    // after it.
    std::size_t consumed_ = 0;  // bytes the lexer has taken
    // Moved by token_start() alone. It is the starting point for finding the next token.
    std::size_t last_end_ = 0;  // where the previous token ended
    mutable LineCounter positions_{src_.text};  // where stages and faults are, for messages
    St state_ = St::Top;
    Channel ch_;

    // top level
    std::size_t root_at_ = 0;
    // The key whose value comes next. The parser delivers a key before each member's value, so
    // this is set by the time root_value() or open() reads it.
    RK root_key_ = RK::count;
    unsigned root_seen_ = 0;
    // Set by any accepted "symmetry", "none" included. The default for the gain rules depends on
    // it, so that default waits until the whole document is read.
    bool any_symmetry_ = false;  // a stage states "symmetry"

    // the stage being read
    Stage st_;
    // Offset of the stage's opening brace. Faults about something absent point here, as a missing
    // key has no place of its own.
    std::size_t stage_at_ = 0;
    // Until has_type_ is set, st_.kind is just the default of a fresh Stage and must not be used
    // to judge keys.
    bool has_type_ = false, has_sequence_ = false;
    std::uint64_t seen_ = 0;
    // begin_stage() does not clear these, so an entry belongs to the current stage only if the
    // key's bit in seen_ is set.
    std::array<std::size_t, kStageKeys> key_at_{}, value_at_{};
    SK key_ = SK::count;

    // the array being read and its element
    std::size_t elem_ = 0;
    // While an array is read, one of these two points at its vector inside st_ and the other is
    // null. cplx_ being set is how scalar() and open() know that elements must be pairs.
    std::vector<double> *nums_ = nullptr;
    std::vector<Cplx> *cplx_ = nullptr;
    // Offset of the pair's opening bracket. Faults in a pair are reported there, whichever of its
    // numbers is wrong.
    std::size_t pair_at_ = 0;
    int pair_n_ = 0;
    double pair_[2] = {0, 0};

    // ------------------------------------------------------------ positions
    // Start of the token the lexer has just read (see the file comment).
    std::size_t token_start() {
        // Must run once for each event, since every call moves last_end_. In {"depth": 12} the key
        // ends at offset 8; the next call skips the colon and the blank and returns 10, while the
        // lexer, having read the brace to end the number, has consumed 13 bytes.
        std::size_t p = last_end_;
        const std::string_view t = src_.text;
        while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r' || t[p] == ',' ||
                                t[p] == ':'))
            ++p;
        // The larger of the two is kept. If the byte after a number was its closing bracket, the
        // bracket's own event starts beyond it, and the blanks and commas skipped then may lie
        // past what the lexer has taken.
        last_end_ = consumed_ > p ? consumed_ : p;
        return p;
    }

    // "FILE:LINE:COLUMN" of an offset.
    std::string position(std::size_t at) const {
        std::size_t line, col;
        positions_.locate(at, line, col);
        return src_.name + ":" + std::to_string(line) + ":" + std::to_string(col);
    }

    // An empty path leaves that part out, for faults that belong to the document rather than to
    // one value. Callers rely on this not returning: several switch cases above and below it would
    // otherwise run on into the next.
    [[noreturn]] void error(std::size_t at, const std::string &path, const std::string &what,
                            Code code = Code::Malformed) const {
        fail(code, position(at) + ": " + (path.empty() ? std::string() : path + ": ") + what);
    }

    // The stage being read is not in ch_.stages yet, so the size is its 0-based index. Once
    // end_stage() has pushed it, this names the following stage.
    std::string stage_path() const { return "stages[" + std::to_string(ch_.stages.size()) + "]"; }
    std::string key_path(SK k) const { return stage_path() + "." + std::string(key_of(k).name); }
    // elem_ has to be advanced after an element is complete, not before, or messages would name
    // the next one.
    std::string elem_path() const { return key_path(key_) + "[" + std::to_string(elem_) + "]"; }

    static std::string expected(Shape s) {
        switch (s) {
        case Shape::Text: return "expected a string";
        case Shape::Number: return "expected a number";
        case Shape::Integer: return "expected an integer";
        case Shape::Numbers: return "expected an array of numbers";
        case Shape::Complexes: return "expected an array of [real, imaginary] pairs";
        }
        return "unexpected value";
    }

    // ------------------------------------------------------------ events
    bool scalar(const Scalar &v) {
        // Taken before anything else so that last_end_ moves on for every value. The return is
        // true in all cases; faults do not come back as false.
        const std::size_t at = token_start();
        if (v.t == Scalar::T::Float && !std::isfinite(v.d)) error(at, "", "number out of range");
        switch (state_) {
        case St::Top:
        case St::Done: error(at, "", "expected a JSON object with \"format\": \"response/1\"");
        case St::Root: root_value(v, at); break;
        case St::Stages:
            error(at, "stages[" + std::to_string(ch_.stages.size()) + "]", "expected a stage object");
        case St::Stage: stage_value(v, at); break;
        case St::Array:
            // A bare number among poles or zeros, as in [1, 2] instead of [[1, 2]], is refused
            // here.
            if (cplx_) error(at, elem_path(), "expected [real, imaginary]");
            if (!v.is_number()) error(at, elem_path(), "expected a number");
            array_number(v.number(), at);
            // Comes after array_number(), whose messages use elem_path() for the element just
            // given.
            ++elem_;
            break;
        case St::Pair:
            // The count is tested before the store, so the third number of [1, 2, 3] is refused
            // and pair_ is not written past its two places.
            if (!v.is_number() || pair_n_ == 2) error(pair_at_, elem_path(), "expected [real, imaginary]");
            pair_[pair_n_++] = v.number();
            break;
        }
        return true;
    }

    // Checks that a container may start here, then sets up what its contents need. Which
    // containers are allowed depends on the state and, inside an object, on the key member()
    // recorded last.
    void open(bool object) {
        const std::size_t at = token_start();
        switch (state_) {
        case St::Top:
            if (!object) error(at, "", "expected a JSON object with \"format\": \"response/1\"");
            state_ = St::Root;
            root_at_ = at;
            return;
        case St::Done: error(at, "", "expected a JSON object with \"format\": \"response/1\"");
        case St::Root:
            // Key by key because an array or object is wrong for all top-level keys but "stages".
            // These two name the values they take instead of just a type.
            if (root_key_ == RK::format) error(at, "format", "expected \"response/1\"");
            if (root_key_ == RK::gain_rules) error(at, "gain_rules", kGainRulesValues);
            if (root_key_ != RK::stages) {
                const RootKey &k = kRootKeys[static_cast<std::size_t>(root_key_)];
                error(at, std::string(k.name), expected(k.shape));
            }
            if (object) error(at, "stages", "expected an array of stage objects");
            state_ = St::Stages;
            return;
        case St::Stages:
            if (!object) error(at, stage_path(), "expected a stage object");
            // Tested before the stage is set up, so one stage too many is refused at its opening
            // brace without reading its contents. Equality is enough as the list grows by one at a
            // time.
            if (ch_.stages.size() == kMaxChannelStages)
                error(at, stage_path(), "too many stages (at most " + std::to_string(kMaxChannelStages) + ")",
                      Code::Limit);
            begin_stage(at);
            return;
        case St::Stage: {
            const StageKey &k = key_of(key_);
            if (object || (k.shape != Shape::Numbers && k.shape != Shape::Complexes))
                error(at, key_path(key_), expected(k.shape));
            // Kept for end_stage(): a column of the wrong length is noticed only there, and the
            // message points back at this bracket.
            value_at_[static_cast<std::size_t>(key_)] = at;
            nums_ = nullptr;
            cplx_ = nullptr;
            if (k.shape == Shape::Numbers) nums_ = numbers_of(key_);
            else cplx_ = complexes_of(key_);
            elem_ = 0;
            state_ = St::Array;
            return;
        }
        case St::Array:
            // An object is wrong in either sort of array, and a nested array is right only where
            // pairs are expected.
            if (object || !cplx_) error(at, elem_path(), cplx_ ? "expected [real, imaginary]" : "expected a number");
            // Counted as the pair opens, before its numbers are stored. Plain numbers get the same
            // limit in array_number().
            if (cplx_->size() == kMaxStageValues)
                error(at, elem_path(), too_many_values(key_of(key_).name), Code::Limit);
            pair_at_ = at;
            pair_n_ = 0;
            state_ = St::Pair;
            return;
        case St::Pair: error(pair_at_, elem_path(), "expected [real, imaginary]");
        }
    }

    // The parser pairs brackets, so the state says which container ends.
    void close() {
        // Needed even though at serves just the last error: the call moves last_end_ past the
        // bracket. Without it the next token's start would be found at this bracket, which
        // token_start() does not skip.
        const std::size_t at = token_start();
        switch (state_) {
        case St::Root:
            // What is missing can be told only at the closing brace, because the keys may come in
            // any order. The same holds for the pairs of keys tested below.
            if (!(root_seen_ & (1u << static_cast<unsigned>(RK::format))))
                error(root_at_, "", "missing \"format\" (expected \"format\": \"response/1\")");
            if (!(root_seen_ & (1u << static_cast<unsigned>(RK::stages))))
                error(root_at_, "", "missing \"stages\"");
            if ((root_seen_ & (1u << static_cast<unsigned>(RK::sensitivity_frequency))) && !ch_.has_sensitivity)
                error(root_at_, "", "\"sensitivity_frequency\" without \"sensitivity\"");
            if ((root_seen_ & (1u << static_cast<unsigned>(RK::sensitivity_units))) && !ch_.has_sensitivity)
                error(root_at_, "", "\"sensitivity_units\" without \"sensitivity\"");
            // Equal times are refused too, so an epoch has some length. "end" may stand before
            // "start" in the document, hence the test here and not in root_value().
            if (!(ch_.start < ch_.end))
                error(root_at_, "", "\"end\" " + format_time(ch_.end) + " is not after \"start\" " +
                                        format_time(ch_.start));
            // Without "gain_rules", a document that states what only the
            // field's rules read (an export since they came does) keeps them.
            if (!(root_seen_ & (1u << static_cast<unsigned>(RK::gain_rules))))
                ch_.gain_rules = ch_.has_sensitivity || any_symmetry_ ? GainRules::Field : GainRules::AsWritten;
            state_ = St::Done;
            return;
        case St::Stages: state_ = St::Root; return;
        case St::Stage: end_stage(); return;
        case St::Array: state_ = St::Stage; return;
        case St::Pair:
            // Catches [] and [1]; a third number has already been refused in scalar().
            if (pair_n_ != 2) error(pair_at_, elem_path(), "expected [real, imaginary]");
            cplx_->push_back(Cplx{pair_[0], pair_[1]});
            ++elem_;
            state_ = St::Array;
            return;
        case St::Top:
        case St::Done: break;
        }
        error(at, "", "unexpected end of a container");  // the parser never lets this happen
    }

    // Looks the name up, rejects unknown and repeated keys, and records the key for the value that
    // follows. The searches are linear, and the index found is the enum value.
    void member(const std::string &k) {
        const std::size_t at = token_start();
        if (state_ == St::Root) {
            auto it = std::find_if(kRootKeys.begin(), kRootKeys.end(), [&](const RootKey &r) { return r.name == k; });
            if (it == kRootKeys.end()) error(at, "", "unknown key " + quote(k));
            root_key_ = static_cast<RK>(it - kRootKeys.begin());
            const unsigned b = 1u << static_cast<unsigned>(root_key_);
            // The parser passes repeated keys on as they come. Without this test the last scalar
            // would silently win, and a second "stages" array would add to the first.
            if (root_seen_ & b) error(at, k, "duplicate key");
            root_seen_ |= b;
            return;
        }
        // St::Stage: the schema lets no other object through.
        auto it = std::find_if(kKeys.begin(), kKeys.end(), [&](const StageKey &s) { return s.name == k; });
        if (it == kKeys.end()) error(at, stage_path(), "unknown key " + quote(k));
        key_ = static_cast<SK>(it - kKeys.begin());
        const std::uint64_t b = std::uint64_t(1) << static_cast<unsigned>(key_);
        // Matters most for arrays: a second "poles" would be appended to the first, as open() does
        // not empty the vector.
        if (seen_ & b) error(at, key_path(key_), "duplicate key");
        seen_ |= b;
        key_at_[static_cast<std::size_t>(key_)] = at;
        // Refuses a misplaced key before its value is read. If "type" has not come yet the key is
        // let in for now, its offset kept in key_at_.
        if (has_type_ && !(it->kinds & bit(st_.kind))) not_allowed(key_);
    }

    // Points at the key and not its value, since it is the key that does not belong. st_.kind must
    // be known by now.
    [[noreturn]] void not_allowed(SK k) const {
        error(key_at_[static_cast<std::size_t>(k)], key_path(k),
              "not allowed in a stage of type " + std::string(kind_name(st_.kind)));
    }

    // ------------------------------------------------------------ top level
    void root_value(const Scalar &v, std::size_t at) {
        // Stores each value in ch_ as it comes. "format" need not be the first key, so other
        // values may have been stored before an unsupported format is found; the error then ends
        // the read anyway.
        switch (root_key_) {
        case RK::format:
            if (v.t != Scalar::T::String) error(at, "format", "expected \"response/1\"");
            if (*v.s != "response/1")
                error(at, "format", "unsupported format " + quote(*v.s) + " (expected \"response/1\")");
            return;
        case RK::instrument: ch_.insname = text(v, at, "instrument", 0); return;
        case RK::input_units: ch_.input_units = text(v, at, "input_units", 0); return;
        case RK::output_units: ch_.output_units = text(v, at, "output_units", 0); return;
        case RK::sensitivity:
            if (!v.is_number()) error(at, "sensitivity", "expected a number");
            // Presence is recorded apart from the value, so that a stated 0 still counts as stated
            // in close().
            ch_.has_sensitivity = true;
            ch_.sensitivity = v.number();
            return;
        case RK::sensitivity_frequency:
            if (!v.is_number() || !(v.number() >= 0))
                error(at, "sensitivity_frequency", "expected a frequency of 0 Hz or more");
            ch_.sensitivity_frequency = v.number();
            return;
        case RK::gain_rules:
            // The type is tested first because v.s is null for anything but a string; the message
            // below makes the same distinction.
            if (v.t != Scalar::T::String || !gain_rules_named(*v.s, ch_.gain_rules))
                error(at, "gain_rules", v.t == Scalar::T::String ? "unknown gain rules " + quote(*v.s) + " (" +
                                                                       kGainRulesValues + ")"
                                                                 : std::string(kGainRulesValues));
            return;
        case RK::network: ch_.net = text(v, at, "network", 0); return;
        case RK::station: ch_.sta = text(v, at, "station", 0); return;
        case RK::location: ch_.loc = location_code(text(v, at, "location", 0)); return;
        case RK::channel: ch_.cha = text(v, at, "channel", 0); return;
        case RK::start:
        case RK::end: {
            const char *key = root_key_ == RK::start ? "start" : "end";
            // A reference, so that one body serves both keys and fills the right field.
            Time &t = root_key_ == RK::start ? ch_.start : ch_.end;
            if (!parse_time(text(v, at, key, 0), t))
                error(at, key, "expected a time YYYY-MM-DDTHH:MM:SS[.fff] (UTC)");
            return;
        }
        case RK::sensor: ch_.sensor = text(v, at, "sensor", 0); return;
        case RK::datalogger: ch_.datalogger = text(v, at, "datalogger", 0); return;
        case RK::input_units_description:
            ch_.input_units_description = text(v, at, "input_units_description", 0);
            return;
        case RK::output_units_description:
            ch_.output_units_description = text(v, at, "output_units_description", 0);
            return;
        case RK::sensitivity_units: ch_.sensitivity_units = text(v, at, "sensitivity_units", 0); return;
        case RK::latitude: ch_.latitude = number(v, at, "latitude"); return;
        case RK::longitude: ch_.longitude = number(v, at, "longitude"); return;
        case RK::elevation: ch_.elevation = number(v, at, "elevation"); return;
        case RK::depth: ch_.depth = number(v, at, "depth"); return;
        case RK::azimuth: ch_.azimuth = number(v, at, "azimuth"); return;
        case RK::dip: ch_.dip = number(v, at, "dip"); return;
        case RK::sacpz_a0: ch_.stated_a0 = number(v, at, "sacpz_a0"); return;
        case RK::sample_rate:
            ch_.sample_rate = number(v, at, "sample_rate");
            if (!(ch_.sample_rate > 0)) error(at, "sample_rate", "expected a positive sample rate (Hz)");
            return;
        case RK::gains_in_constant: {
            int n = 0;
            // Takes 0 and 1, also written 1.0, but not true: as_int() refuses booleans.
            if (!v.as_int(n) || (n != 0 && n != 1)) error(at, "gains_in_constant", "expected 0 or 1");
            ch_.gains_in_constant = n == 1;
            return;
        }
        // A scalar given for "stages" breaks out to the error after the switch; a proper array
        // goes to open() instead.
        case RK::stages:
        case RK::count: break;
        }
        error(at, "stages", "expected an array of stage objects");
    }

    double number(const Scalar &v, std::size_t at, const char *path) const {
        if (!v.is_number()) error(at, path, "expected a number");
        return v.number();
    }

    // A string without NUL bytes (they would cut the C text short), of at
    // most max bytes when max is not 0.  Takes the parser's buffer.
    std::string text(const Scalar &v, std::size_t at, const std::string &path, std::size_t max) const {
        // The length limit counts bytes, not characters. The return empties the lexer's buffer, so
        // a value can be taken once, and a caller that wants to compare the string has to do it
        // before.
        if (v.t != Scalar::T::String) error(at, path, "expected a string");
        if (v.s->find('\0') != std::string::npos) error(at, path, "NUL character in text");
        if (max && v.s->size() > max)
            error(at, path,
                  "longer than " + std::to_string(max) + " bytes (" + std::to_string(v.s->size()) + " bytes)");
        return std::move(*v.s);
    }

    // ------------------------------------------------------------ stages
    void begin_stage(std::size_t at) {
        // end_stage() moved the previous stage out of st_, so a fresh one is needed here;
        // leftovers would otherwise show up as values this stage never gave.
        st_ = Stage{};
        stage_at_ = at;
        has_type_ = has_sequence_ = false;
        seen_ = 0;
        state_ = St::Stage;
    }

    // Gives the vector that the elements of an array key are appended to. The pointer stays good
    // while the stage is read, as it leads into st_, a member that is not relocated.
    std::vector<double> *numbers_of(SK k) {
        switch (k) {
        case SK::numerator: return &st_.num;
        case SK::numerator_errors: return &st_.num_errors;
        case SK::denominator: return &st_.den;
        case SK::denominator_errors: return &st_.den_errors;
        case SK::frequencies: return &st_.freqs;
        case SK::amplitudes: return &st_.amps;
        case SK::phases: return &st_.phases;
        case SK::amplitude_errors: return &st_.amp_errors;
        case SK::phase_errors: return &st_.phase_errors;
        // Shares a vector with amplitude_errors, as phase_errors_high does with phase_errors. The
        // two cannot end up mixed in an accepted stage, because no kind allows both keys.
        case SK::amplitude_errors_high: return &st_.amp_errors;
        case SK::amplitude_errors_low: return &st_.amp_errors_low;
        case SK::phase_errors_high: return &st_.phase_errors;
        case SK::phase_errors_low: return &st_.phase_errors_low;
        case SK::coefficients: return &st_.coefficients;
        // Every key of shape Numbers in kKeys needs a case above. One without it would leave nums_
        // null, and array_number() dereferences nums_ unchecked.
        default: return nullptr;
        }
    }

    // The counterpart for pairs, with the same rule: a Complexes key without a case would leave
    // cplx_ null and be read as an array of plain numbers.
    std::vector<Cplx> *complexes_of(SK k) {
        switch (k) {
        case SK::poles: return &st_.poles;
        case SK::pole_errors: return &st_.pole_errors;
        case SK::zeros: return &st_.zeros;
        case SK::zero_errors: return &st_.zero_errors;
        default: return nullptr;
        }
    }

    void array_number(double x, std::size_t at) {
        if (key_ == SK::frequencies) {
            if (!(x > 0)) error(at, elem_path(), "expected a positive frequency (Hz)");
            const auto &f = *nums_;
            const std::size_t n = f.size();
            // The first two values set the direction and each later one must keep it. For 1, 10, 5
            // the last step goes down after one that went up, so 5 is refused; 10, 5, 1 passes.
            // Equal neighbours are refused on their own, since the comparison of directions would
            // take them for a descent.
            if (n >= 1 && (x == f[n - 1] || (n >= 2 && (x > f[n - 1]) != (f[n - 1] > f[n - 2]))))
                error(at, elem_path(), "frequencies neither strictly increasing nor strictly decreasing");
        }
        if (nums_->size() == kMaxStageValues) error(at, elem_path(), too_many_values(key_of(key_).name), Code::Limit);
        nums_->push_back(x);
    }

    // Checks the value's type against the key's shape first, then its range by key, then stores it
    // in st_. Checks that involve a second key are left to end_stage(), because that key may still
    // follow.
    void stage_value(const Scalar &v, std::size_t at) {
        const StageKey &k = key_of(key_);
        const std::string path = key_path(key_);
        value_at_[static_cast<std::size_t>(key_)] = at;
        if (k.shape == Shape::Number || k.shape == Shape::Integer || k.shape == Shape::Numbers ||
            k.shape == Shape::Complexes) {
            // A number given for an array key is refused here too. Text keys pass this point and
            // test for a string themselves.
            if (!v.is_number() || k.shape == Shape::Numbers || k.shape == Shape::Complexes)
                error(at, path, expected(k.shape));
        }
        int n = 0;
        // Fills n as well as testing it. For keys of another shape n stays 0 and is not used.
        if (k.shape == Shape::Integer && !v.as_int(n))
            error(at, path, "expected an integer from " + std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX));
        // 0 merely stands in for text values, whose cases do not read x.
        const double x = v.is_number() ? v.number() : 0;
        switch (key_) {
        case SK::type: {
            if (v.t != Scalar::T::String) error(at, path, "expected a string");
            // The name is turned into st_.kind here, and has_type_ is set only after that
            // succeeded. From then on member() can judge further keys at once.
            if (!kind_named(*v.s, st_.kind))
                error(at, path,
                      "unknown stage type " + quote(*v.s) + " (expected PAZ, FIR, IIR, FAP, FAP2 or POLYNOMIAL)");
            has_type_ = true;
            return;
        }
        case SK::sequence: st_.sequence = n; has_sequence_ = true; return;
        case SK::description: st_.description = text(v, at, path, 0); return;
        // The limit is in bytes: 23 letters of two UTF-8 bytes each make 46 and are refused.
        case SK::author: st_.author = text(v, at, path, 44); return;
        case SK::apply: st_.apply = n; return;
        // has_gain keeps a stated gain apart from the default of a stage that gives none.
        case SK::gain: st_.gain = x; st_.has_gain = true; return;
        case SK::gain_frequency:
            // A plain comparison is enough, as scalar() has already refused values that are not
            // finite.
            if (x < 0) error(at, path, "expected a frequency of 0 Hz or more");
            st_.gain_frequency = x;
            return;
        case SK::input_units: st_.input_units = text(v, at, path, 0); return;
        case SK::output_units: st_.output_units = text(v, at, path, 0); return;
        case SK::input_units_description: st_.input_units_description = text(v, at, path, 0); return;
        case SK::output_units_description: st_.output_units_description = text(v, at, path, 0); return;
        case SK::transfer:
            if (v.t != Scalar::T::String || (*v.s != "rad/s" && *v.s != "Hz"))
                error(at, path, "expected \"rad/s\" or \"Hz\"");
            // Safe to dereference, since the test above let only these two strings through;
            // whatever is not "Hz" is "rad/s".
            st_.transfer_hz = *v.s == "Hz";
            return;
        case SK::normalization: st_.normalization = x; return;
        case SK::frequency:
            if (x < 0) error(at, path, "expected a frequency of 0 Hz or more");
            st_.frequency = x;
            return;
        case SK::samplerate:
            if (!(x > 0)) error(at, path, "expected a positive sample rate (Hz)");
            // present is set by any of the five decimation keys, has_rate by this one alone. A
            // stage with just a delay thus has decimation data but no stated rate.
            st_.decimation.present = st_.decimation.has_rate = true;
            st_.decimation.rate = x;
            return;
        case SK::decimation_factor:
            if (n < 1) error(at, path, "expected an integer of 1 or more");
            st_.decimation.present = true;
            st_.decimation.factor = n;
            return;
        case SK::decimation_offset:
            // Only the lower bound can be tested now. The upper one depends on the factor, which
            // may come after.
            if (n < 0) error(at, path, "expected an integer of 0 or more");
            st_.decimation.present = true;
            st_.decimation.offset = n;
            return;
        // Does not mark decimation as present, unlike the keys around it.
        case SK::midpoint: st_.midpoint = x; st_.has_midpoint = true; return;
        case SK::symmetry:
            // The claim is checked against the coefficients in end_stage(), as "numerator" may
            // come later.
            if (v.t != Scalar::T::String || !symmetry_named(*v.s, st_.symmetry))
                error(at, path, "expected \"none\", \"odd\" or \"even\"");
            any_symmetry_ = true;
            return;
        case SK::delay: st_.decimation.present = true; st_.decimation.delay = x; return;
        case SK::correction: st_.decimation.present = true; st_.decimation.correction = x; return;
        default: break;
        }
        error(at, path, "unexpected value");  // arrays are opened, not scalars
    }

    // The shift starts from a 64-bit 1: a plain int could not reach the bits of keys from index 32
    // on.
    bool has(SK k) const { return seen_ & (std::uint64_t(1) << static_cast<unsigned>(k)); }

    // Reports an absent key at the stage's opening brace. An empty array counts as given, so the
    // callers test for emptiness separately.
    void require(SK k) const {
        if (!has(k))
            error(stage_at_, stage_path(),
                  "missing \"" + std::string(key_of(k).name) + "\" (required in a stage of type " +
                      std::string(kind_name(st_.kind)) + ")");
    }

    // An optional column must be as long as the one it belongs to.
    void same_length(SK k, std::size_t have, std::size_t want, const char *per) const {
        // A column left out is fine, but one given as [] is not: with 3 poles, empty "pole_errors"
        // fail with "0 values, expected 3".
        if (has(k) && have != want)
            error(value_at_[static_cast<std::size_t>(k)], key_path(k),
                  std::to_string(have) + (have == 1 ? " value" : " values") + ", expected " + std::to_string(want) +
                      " (one per " + per + ")");
    }

    // Runs at the stage's closing brace, when all its keys are known. It settles which keys are
    // allowed before the checks by kind, so those can rely on the vectors holding what this kind
    // means by them.
    void end_stage() {
        if (!has_type_) error(stage_at_, stage_path(), "missing \"type\"");
        // Keys given before "type" are checked now, the first in the file first.
        std::size_t bad = kStageKeys;
        // The loop goes in table order, not document order, so the offsets are compared to find
        // the earliest offender. In {"poles": [], "type": "FIR"} it finds "poles", which member()
        // had to let through.
        for (std::size_t i = 0; i < kStageKeys; ++i)
            if (has(static_cast<SK>(i)) && !(kKeys[i].kinds & bit(st_.kind)) &&
                (bad == kStageKeys || key_at_[i] < key_at_[bad]))
                bad = i;
        if (bad != kStageKeys) not_allowed(static_cast<SK>(bad));

        switch (st_.kind) {
        case Kind::PAZ:
        case Kind::IIR:
            same_length(SK::pole_errors, st_.pole_errors.size(), st_.poles.size(), "pole");
            same_length(SK::zero_errors, st_.zero_errors.size(), st_.zeros.size(), "zero");
            break;
        case Kind::FIR:
            same_length(SK::numerator_errors, st_.num_errors.size(), st_.num.size(), "numerator coefficient");
            same_length(SK::denominator_errors, st_.den_errors.size(), st_.den.size(), "denominator coefficient");
            // Offsets count from 0, so a factor of 4 allows 0 to 3.
            if (st_.decimation.offset >= st_.decimation.factor)
                error(value_at_[static_cast<std::size_t>(SK::decimation_offset)], key_path(SK::decimation_offset),
                      "expected an offset below the decimation factor (" + std::to_string(st_.decimation.factor) +
                          ")");
            // The document gives the full set of coefficients, not one half: 1, 2, 3, 2, 1 is
            // "odd" and 1, 2, 2, 1 is "even". A label that does not fit its numbers is refused
            // rather than corrected.
            if (st_.symmetry != Symmetry::None) {
                const auto &c = st_.num;
                const bool odd = st_.symmetry == Symmetry::Odd;
                if (!st_.den.empty() || c.size() % 2 != (odd ? 1u : 0u) || !exactly_symmetric(c))
                    error(value_at_[static_cast<std::size_t>(SK::symmetry)], key_path(SK::symmetry),
                          std::string(odd ? "\"odd\"" : "\"even\"") + " needs an " + (odd ? "odd" : "even") +
                              " number of numerator coefficients, equal from both ends, and no denominator");
            }
            // A FIR stage without coefficients is accepted and marked as carrying no filter. An
            // empty array counts the same as an absent one.
            st_.gain_only = st_.num.empty() && st_.den.empty();
            break;
        case Kind::FAP:
        case Kind::FAP2: {
            // Comes first so that the tests below can assume the three columns were given and
            // their positions recorded.
            require(SK::frequencies);
            require(SK::amplitudes);
            require(SK::phases);
            const std::size_t n = st_.freqs.size();
            // Needs its own test, because three empty columns have equal lengths and would pass
            // same_length().
            if (n == 0)
                error(value_at_[static_cast<std::size_t>(SK::frequencies)], key_path(SK::frequencies),
                      "expected at least one row");
            same_length(SK::amplitudes, st_.amps.size(), n, "frequency");
            same_length(SK::phases, st_.phases.size(), n, "frequency");
            // Both branches look at amp_errors and phase_errors, under different key names, so
            // that a message names the key that stands in the document.
            if (st_.kind == Kind::FAP) {
                same_length(SK::amplitude_errors, st_.amp_errors.size(), n, "frequency");
                same_length(SK::phase_errors, st_.phase_errors.size(), n, "frequency");
            } else {
                same_length(SK::amplitude_errors_high, st_.amp_errors.size(), n, "frequency");
                same_length(SK::amplitude_errors_low, st_.amp_errors_low.size(), n, "frequency");
                same_length(SK::phase_errors_high, st_.phase_errors.size(), n, "frequency");
                same_length(SK::phase_errors_low, st_.phase_errors_low.size(), n, "frequency");
            }
            break;
        }
        case Kind::POLYNOMIAL:
            require(SK::coefficients);
            if (st_.coefficients.empty())
                error(value_at_[static_cast<std::size_t>(SK::coefficients)], key_path(SK::coefficients),
                      "expected at least one coefficient");
            break;
        }
        // Derived from the place in the array before the stage is added: the first gets 1, the
        // second 2. It does not continue from a number stated by an earlier stage.
        if (!has_sequence_) st_.sequence = static_cast<int>(ch_.stages.size()) + 1;
        // Has to come before the push, after which stage_path() would name the next index. The
        // text, such as "f.json:12:7: stages[1]", stays with the stage for later messages.
        st_.where = position(stage_at_) + ": " + stage_path();
        ch_.stages.push_back(std::move(st_));
        state_ = St::Stages;
    }
};

} // namespace

// A new Reader for each call, since its state belongs to one document. Faults in the document
// leave through fail(), so a returned result means the whole text was read and checked.
ReadResult read_json(const Source &src, const ReadRequest &req) {
    Reader r(src);
    return r.read(req);
}

} // namespace resp
