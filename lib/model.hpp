// model.hpp - the library's internal description of a response.
//
// Every reader turns a file into Channel values (one per channel epoch);
// build.cpp turns the selected Channel into the C records of response.h,
// allocated together in one arena that the registry keeps for ever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "response.h"

namespace resp {

// ---------------------------------------------------------------- errors

// A load or evaluation failure.  Each line is one log line, most specific
// first ("file:12:7: stages[1].poles[2]: expected [real, imaginary]").
class Error : public std::runtime_error {
public:
    explicit Error(const std::string &line) : std::runtime_error(line) {}
};

[[noreturn]] void fail(const std::string &line);

// A StationXML text whose document would take more memory than its bytes
// allow (kXmlBudgetFactor); the loader then reads it without a document.
class DocumentTooLarge : public Error {
public:
    using Error::Error;
};

// Memory a StationXML document may take, as a multiple of its text's bytes
// plus kXmlBudgetBase: real files above 50 kB take 2 to 3.2 times their
// size (smaller ones are within the base), a file of tiny elements up to 17
// times.
constexpr std::size_t kXmlBudgetFactor = 4;
constexpr std::size_t kXmlBudgetBase = std::size_t(16) << 20;

// Append one line to this thread's error log (elog.cpp).
void log_line(const std::string &line);
// Lines in this thread's log, and the log cut back to its first n lines:
// for work whose failures are its own results, not the caller's.
std::size_t log_size();
void log_truncate(std::size_t n);
// Log the exception being handled (call only inside a catch block): each
// line of an Error's text, or what else went wrong.
void log_exception();

// ---------------------------------------------------------------- time

// Seconds since 1970-01-01T00:00:00 UTC.  An absent start is -inf, an open
// end +inf.
using Time = double;
constexpr Time kNoStart = -std::numeric_limits<double>::infinity();
constexpr Time kOpenEnd = std::numeric_limits<double>::infinity();

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);

// "YYYY-MM-DD[THH:MM[:SS[.fff]]][Z]" (ISO 8601, StationXML).
bool parse_iso_time(std::string_view s, Time &t);
// "YYYY,DDD[,HH[:MM[:SS[.ffff]]]]" (SEED).
bool parse_seed_time(std::string_view s, Time &t);
// Either form.
bool parse_time(std::string_view s, Time &t);
// "YYYY-MM-DDTHH:MM:SS[.fff]" for messages and selectors, with the fewest
// fractional digits that parse_iso_time reads back as t (none for a whole
// second); "open" for +inf, "-" for -inf.
std::string format_time(Time t);
// The end of an epoch as the readers take it: from the year 2599 on, the
// files mean an open end.
Time epoch_end(Time end);

// ---------------------------------------------------------------- text

// Exact decimal or scientific number, the whole of s (no trailing junk).
bool parse_double(std::string_view s, double &v);
bool parse_int(std::string_view s, long long &v);
// Trim ASCII white space.
std::string_view trim(std::string_view s);
// The longest prefix of s of at most n bytes that does not split a UTF-8
// character.
std::string utf8_prefix(std::string_view s, std::size_t n);
// Units compared case-insensitively with plurals folded ("COUNTS" == "count").
std::string normalize_unit(std::string_view s);
// A unit as SEED RESP and SAC pole-zero files write it: its first word, the
// rest being its description ("M/S - Velocity in Meters Per Second" -> "M/S").
std::string unit_name(std::string_view s);

// The file's text for a message: in double quotes, cut after 40 bytes
// ("...") without splitting a character; control bytes, bytes that are not
// UTF-8, quotes and backslashes escaped.
std::string quote(std::string_view s);

// Newlines in s.
std::size_t count_newlines(std::string_view s);
// Lines of a text: its newlines, and one more for an unterminated last
// line; at most INT_MAX.
int count_lines(std::string_view s);

// A place in a file: byte offset, and its 1-based line and column (bytes).
struct Place {
    std::uint64_t offset = 0, line = 1, column = 1;
};

// A reader's text may be pieces of a file (one epoch's description and the
// start tags around it): from text offset `at` on, the text is the file's
// from `from` on.  Origins are sorted by `at`; none means the whole file.
struct Origin {
    std::size_t at = 0;
    Place from;
};

// 1-based line and column (in bytes) in the file of offsets in a reader's
// text.  Offsets asked in increasing order cost only the text between them,
// so a reader can place every stage of a channel in one pass.
class LineCounter {
public:
    explicit LineCounter(std::string_view text, std::span<const Origin> origins = {})
        : text_(text), origins_(origins) {}
    void locate(std::size_t offset, std::size_t &line, std::size_t &column);

private:
    std::string_view text_;
    std::span<const Origin> origins_;
    std::size_t piece_ = 0;  // origin of the piece reached (when there are origins)
    std::size_t at_ = 0, line_ = 1;
    std::int64_t line_start_ = 0;  // text offset where line_ starts (before the piece when it starts mid-line)
};

// ---------------------------------------------------------------- stages

struct Cplx {
    double re = 0, im = 0;
};

// Whether taps read the same from both ends (compared as numbers).
bool exactly_symmetric(std::span<const double> taps);

enum class Kind { PAZ = 0, FAP = 1, FIR = 2, IIR = 3, FAP2 = 4, POLYNOMIAL = 5 };

// How a file gives an FIR's taps: all of them (StationXML NONE, B061 type A,
// a coefficient stage), or the first half of a symmetric filter (ODD/B: the
// last given is the centre; EVEN/C).  The taps are always held in full.
enum class Symmetry { None = 0, Odd = 1, Even = 2 };

// How evaluation treats a stage's stated gain G at fg (finish_channel):
//   AsWritten  A0 and G as the file gives them;
//   AtGain     G * P(f) / |P(fg)|, P without A0: the magnitude at fg is G;
//   TapSum     an FIR given in full whose taps sum far from 1: taps / sum.
enum class GainRule { AsWritten = 0, AtGain = 1, TapSum = 2 };

// A stage's decimation as the file gives it (B057, Decimation, the JSON
// keys samplerate, decimation_factor, decimation_offset, delay, correction).
struct Decimation {
    bool present = false;       // the file gives the stage one
    bool has_rate = false;      // ... with an input sample rate, which may be 0
    double rate = 0;            // that rate (Hz), 0 without one
    int factor = 1;
    int offset = 0;
    double delay = 0;           // estimated delay (s)
    double correction = 0;      // correction applied (s)
};

// One stage, as every reader describes it.  Only the fields of its kind
// are meaningful; array lengths are checked by the reader.  A reader gives
// the stage as the file does; finish_channel applies the rules that span
// the channel's stages to the fields marked so.
struct Stage {
    Kind kind = Kind::PAZ;
    int sequence = 0;           // stage number in the file
    std::string description;    // at most 12 bytes
    std::string author;         // at most 44 bytes
    int apply = 1;
    double gain = 1.0;          // stage gain (B058, StageGain)
    double gain_frequency = 0;  // its frequency (Hz)
    bool has_gain = false;      // the file gave a stage gain
    std::string input_units, output_units;

    // PAZ and IIR
    bool transfer_hz = false;   // PAZ: s = i f (poles in Hz) instead of i omega
    double normalization = 1.0; // A0
    double frequency = 0;       // its frequency (Hz)
    std::vector<Cplx> poles, pole_errors, zeros, zero_errors;

    // What the file gives that the channel's rules decide on.
    bool gain_only = false;     // no filter, or one without coefficients or rows: finish_channel makes
                                // it a one-tap FIR [1] with its decimation, else a PAZ without roots
    Decimation decimation;
    bool has_midpoint = false;  // FIR: the file gives the midpoint
    std::string where;          // "FILE:LINE[:COLUMN]: CHANNEL stage N", the start of the rules' messages

    // FIR and IIR as evaluation takes them (finish_channel): the stage's own
    // decimation, with the input rate of its neighbours where it gives none.
    // Other stages keep the defaults, whatever decimation they carry.
    double samplerate = 0;      // Hz; 0 only for a stage whose value does not depend on it
    int dec_factor = 1;
    int dec_offset = 0;
    double delay = 0;           // estimated delay (s)
    double correction = 0;      // correction applied (s)
    double midpoint = 0;        // FIR: delay in input samples referencing the phase
                                // (finish_channel: the centre tap, else correction x rate)
    std::vector<double> num, num_errors, den, den_errors;

    // FAP and FAP2 (FAP uses amp_errors/phase_errors only)
    std::vector<double> freqs, amps, amp_errors, amp_errors_low, phases, phase_errors,
        phase_errors_low;

    // FIR: how the file gives the taps
    Symmetry symmetry = Symmetry::None;

    // POLYNOMIAL
    std::vector<double> coefficients;

    // Set by finish_channel: how evaluation applies the gain.
    GainRule gain_rule = GainRule::AsWritten;
    double eval_gain = 1.0;     // G: the stage gain, or the channel's sensitivity for a lone stage without one
    double eval_gain_frequency = 0;  // fg: the frequency (Hz) at which G holds
};

// Channel epochs in one file: far beyond any real file, they bound what a
// hostile one makes a reader or an index hold.
constexpr std::size_t kMaxFileEpochs = 1000000;

// Why a StationXML document with a DTD is refused, whichever parser finds it.
constexpr const char *kDoctypeRefused =
    "document type declarations (DOCTYPE) are not accepted: StationXML needs no DTD and its entities are never "
    "expanded";

// A channel holds at most this many stages, and a stage at most this many
// values in one list (poles, zeros, coefficients, rows): far beyond any
// real file, they bound what a hostile one makes the records hold.
constexpr std::size_t kMaxChannelStages = 10000;
constexpr std::size_t kMaxStageValues = 1000000;

// One channel epoch of a file.
struct Channel {
    std::string net, sta, loc, cha;   // empty when the format has none
    Time start = kNoStart, end = kOpenEnd;
    std::string insname;              // instrument or channel name
    std::vector<Stage> stages;
    bool has_sensitivity = false;     // stage 0 / InstrumentSensitivity
    double sensitivity = 0, sensitivity_frequency = 0;
    std::string input_units, output_units;  // the stated sensitivity's; else the stages' (finish_channel)
    double sample_rate = 0;           // the channel's own sample rate, as the file states it (0: none)
    bool gains_in_constant = false;   // SAC PZ: one stage whose constant is the whole gain; no stage gains to state
    int lines = 0;                    // lines of the file read
};

// "NET.STA.LOC.CHA" of a channel (empty location stays empty).
std::string channel_code(const Channel &c);

// The rules that span a channel's stages, applied once to the channel a
// reader converts, whatever its format (channel.cpp): gain-only stages,
// sample rates, FIR midpoints, the channel's units, the gain rules.  Fails
// for a stage whose value needs a sample rate that no stage gives.
void finish_channel(Channel &c);

// ---------------------------------------------------------------- selection

// What a name's "#..." suffix asks for.  Empty fields match anything, except
// that when has_code is set every field must match exactly.
struct Selector {
    bool has_code = false;
    std::string net, sta, loc, cha;
    bool has_time = false;      // "@TIME": every epoch with start <= time < end
    Time time = 0;
    bool has_epoch = false;     // "@START/END": the epoch with exactly these bounds
    Time epoch_start = kNoStart, epoch_end = kOpenEnd;
    bool summaries = false;     // readers that can describe an epoch without converting it do so for every candidate
    bool index = false;         // readers that can say where each epoch lies record it (ReadResult::epochs)

    bool matches(const std::string &n, const std::string &s, const std::string &l,
                 const std::string &c, Time start, Time end) const;

    // A selector no epoch matches (no code holds a control byte): readers
    // then list every epoch and convert none.
    static Selector nothing() {
        Selector s;
        s.has_code = true;
        s.net = "\x01";
        return s;
    }
};

// The selector text after '#' ("NET.STA.LOC.CHA", "NET.STA.LOC.CHA@TIME",
// "@TIME", "NET.STA.LOC.CHA@START/END", "@START/END"; START and END are
// times or "open"); name is the whole name, for messages.
Selector parse_selector(const std::string &name, const std::string &text);

// An epoch a reader saw, for the candidate list of a failed selection.
// What a listing shows of an epoch, read without converting its stages.
struct Summary {
    bool known = false;          // the reader filled it in (Selector::summaries)
    std::string insname;         // as Channel::insname
    double sample_rate = 0;      // of the channel's output (Hz); 0 unknown
    std::string input_units, output_units;
    bool has_sensitivity = false;
    double sensitivity = 0, sensitivity_frequency = 0;
    int nstages = 0;
};

struct Candidate {
    std::string net, sta, loc, cha;
    Time start = kNoStart, end = kOpenEnd;
    bool no_response = false;   // the file gives the epoch no response (StationXML)
    Summary summary;
};

// A Channel with the codes and epoch of a candidate, and nothing else yet.
Channel channel_of(const Candidate &c);

// A location code as the files and selectors write it: "--" and "??" mean
// the empty location.  Blanks around it are the caller's to trim.
std::string location_code(std::string_view code);

// The bytes of a file, with the name used in messages.
struct Source {
    std::string name;       // the path as opened
    std::string_view text;  // whole content, decompressed, or pieces of it (origins)
    std::span<const Origin> origins = {};  // where the pieces lie in the file; empty: text is the whole file
    int lines = -1;         // lines of the whole file, when text is pieces of it
};

// Where one epoch's description lies in a file, as a reader asked for it
// (Selector::index) found it.  Later loads of the epoch read only its bytes.
struct IndexedEpoch {
    Candidate cand;          // as listed; times that do not parse are left open
    bool listed = true;      // among the candidates (StationXML leaves out an epoch whose dates do not parse)
    bool dates_ok = true;    // its times parse; one whose do not fails when a selector names its code
    Place begin;             // where its description starts
    std::uint64_t end = 0;   // offset just past it
    // StationXML: the start tags around it (ReadResult::tags; 0 is the
    // root), and how many of the three end within [begin, end).
    std::uint32_t network = 0, station = 0;
    std::uint8_t closed = 0;
};

// A start tag as the file writes it, with its element's name.
struct XmlTag {
    std::string name, open;
    Place at;
};

// What a reader returns: every epoch it saw, and those the selector matches
// fully converted.  A reader converts only matching epochs, so a fault in an
// epoch nobody asked for does not fail the load.  An epoch the file gives no
// response (Candidate::no_response) matches as a Channel without stages
// when others match too, and fails the read when it is the only match.
struct ReadResult {
    std::vector<Candidate> candidates;
    std::vector<Channel> matched;
    // Selector::index: every epoch, listed or not, in file order, the start
    // tags they need (StationXML) and the file's lines.
    std::vector<IndexedEpoch> epochs;
    std::vector<XmlTag> tags;
    int lines = -1;
};

ReadResult read_json(const Source &src, const Selector &sel);
ReadResult read_resp(const Source &src, const Selector &sel);
ReadResult read_stationxml(const Source &src, const Selector &sel);
ReadResult read_sacpz(const Source &src, const Selector &sel);

// ---------------------------------------------------------------- records

// Bump allocator for the records and arrays of one response.  Memory is
// zeroed; only trivially destructible types live here.  Aligned objects are
// taken from the front of a block and texts from its back, so texts leave
// no alignment padding among the records: a block sized to the sum of what
// is asked for (first_block) holds it exactly.  What does not fit goes to
// a further block.
class Arena {
public:
    explicit Arena(std::size_t first_block) : first_(first_block) {}
    ~Arena();
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;

    void *raw(std::size_t bytes, std::size_t align);
    template <class T> T *alloc(std::size_t n) {
        static_assert(std::is_trivially_destructible_v<T>);
        if (n == 0) return nullptr;
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        return static_cast<T *>(raw(n * sizeof(T), alignof(T)));
    }
    char *str(std::string_view s);

    // Bytes of the blocks obtained, in full (their headers and unused parts
    // too), and of what was handed out of them (alignment padding included).
    std::size_t reserved() const { return reserved_; }
    std::size_t used() const { return used_; }
    std::size_t blocks() const { return count_; }
    // What the blocks hold beyond their headers and what was handed out.
    std::size_t unused() const { return reserved_ - used_ - count_ * sizeof(Block); }

private:
    struct Block {
        Block *next;        // the block obtained before it
        std::size_t size;   // bytes after the header
    };
    void grow(std::size_t bytes);

    Block *last_ = nullptr;
    std::byte *cur_ = nullptr, *end_ = nullptr;  // the free part of the last block
    std::size_t first_, reserved_ = 0, used_ = 0, count_ = 0;
};

struct EvalPrep;  // evaluation data prepared at load (eval.cpp)

} // namespace resp

// The library's own parameters of a group (Response_group.parameters): what
// the records have no field for.  Lives in the response's arena.
struct Arr {
    int kind;                  // resp::Kind, including POLYNOMIAL
    double gain;               // stage gain
    double gain_frequency;     // its frequency (Hz)
    const char *input_units;   // as written in the file
    const char *output_units;
    int transfer_hz;           // PAZ: poles and zeros in Hz, s = i f
    double samplerate;         // FIR, IIR: input sample rate (Hz)
    double delay;              // estimated delay (s)
    double correction;         // correction applied (s)
    int has_gain;              // the file stated the stage gain
    int gain_rule;             // resp::GainRule of the stage
    double eval_gain;          // G the gain rule starts from (Stage::eval_gain)
    double eval_gain_frequency;  // fg, at which G holds (Hz)
    double a0;                 // PAZ, IIR: the normalization evaluation uses
    double scale;              // the gain evaluation uses
    double factor;             // a0 * scale over the file's A0 * gain: what the gain rule changed (1: nothing)
    int rule_kept;             // the rule would divide by 0 or a non-finite value: the file's values are used
    int ncoefficients;         // POLYNOMIAL
    const double *coefficients;
    const resp::EvalPrep *prep; // evaluation data, or null
};

namespace resp {

// Fill the evaluation data of a built response (eval.cpp): every group's
// EvalPrep, A0 and gain (Arr), and what several groups share.  Called once
// at load, after the records are complete.
void eval_prepare(Response &r, Arena &arena);
// The arena bytes eval_prepare takes for the records built from c, exactly.
std::size_t eval_bytes(const Channel &c);
// Whether evaluation folds an FIR's taps (exactly symmetric about the
// midpoint, no denominator); where it does not, it reads the coefficient
// arrays in place up to fir_span of their lengths, so build_owned allocates
// them that long (zeros past the values).
bool fir_folds(const double *b, int n, int nden, double midpoint);
std::size_t fir_span(int n);

// The records of one channel with the arena that holds them; released
// with it.
struct Built {
    Arena arena;
    Response *response = nullptr;
    explicit Built(std::size_t first_block) : arena(first_block) {}
};
std::unique_ptr<Built> build_owned(const Channel &c, const std::string &name, const std::string &path);

// Build the records of one channel; the result lives until the process ends.
// name is what the caller passed, path what was opened.
Response *build_response(const Channel &c, const std::string &name, const std::string &path);

} // namespace resp
