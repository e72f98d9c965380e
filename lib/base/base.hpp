// base.hpp - what every layer of the library shares: failures and the
// thread's error log, times, text, and places in a file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace resp {

// ---------------------------------------------------------------- errors

// The kind of a failure, as response_last_error reports it (the
// RESPONSE_E_* codes of elog.h, the same numbers).
enum class Code : int {
    None = 0,
    Open = 1,         // the file cannot be opened or read
    NotResponse = 2,  // not a response file, or one that holds no response
    Malformed = 3,    // malformed at a place in the file
    Selection = 4,    // no epoch, or several, selected
    Limit = 5,        // over one of the library's limits
    Evaluate = 6,     // a stage has no frequency response (polynomial, unknown type)
    Range = 7,        // the frequency lies outside a response table
    Units = 8,        // the input unit does not convert to the quantity asked for
    Memory = 9,       // out of memory
    Argument = 10,    // a bad argument (null, negative count, bad selector)
    Internal = 11,    // a fault of the library itself
    Unwritable = 12,  // the format asked for cannot hold the channel
};
// Its short name, as response_name(RESPONSE_NAMES_ERROR, ...) gives it.
const char *code_name(Code code);

// A load or evaluation failure.  Each line is one log line, most specific
// first ("file:12:7: stages[1].poles[2]: expected [real, imaginary]").
class Error : public std::runtime_error {
public:
    explicit Error(const std::string &line, Code code = Code::Malformed) : std::runtime_error(line), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

// Raise an Error: of a malformed file, or of the kind given.
[[noreturn]] void fail(const std::string &line);
[[noreturn]] void fail(Code code, const std::string &line);

// A StationXML text whose document would take more memory than its bytes

// Append one line to this thread's error log (elog.cpp).
void log_line(const std::string &line);
// The same for the first line of a failure that no exception carries: it
// also sets the thread's failure code when none is set yet.
void log_failure(Code code, const std::string &line);
// The thread's failure code: the first one set since the outermost public
// call began (or since the log was cut back before it was set).
Code last_code();

// One call of the C API.  The outermost one on a thread starts with an
// empty log and no failure code; calls made inside it (the library calling
// its own entry points) keep what the outer call logged.
// What every public call looks at: the calls running on this thread, and
// whether its log may hold anything (a line or a code) to clear.  Plain
// data, constant-initialised, so that a call that finds nothing to clear
// costs one thread-local access and no initialisation check (evaluation at
// one frequency is a public call of some nanoseconds).
struct CallState {
    int depth = 0;
    bool dirty = false;
};
extern constinit thread_local CallState t_call;

class PublicCall {
public:
    PublicCall() noexcept : state_(&t_call) {
        if (state_->depth++ == 0 && state_->dirty) clear();
    }
    ~PublicCall() { --state_->depth; }
    PublicCall(const PublicCall &) = delete;
    PublicCall &operator=(const PublicCall &) = delete;

    // The same start for a public call that makes no other public call
    // (evaluation): nothing to count, so nothing to undo when it returns.
    static void leaf() noexcept {
        if (t_call.depth == 0 && t_call.dirty) clear();
    }

private:
    static void clear() noexcept;  // the log emptied, its code reset
    CallState *state_;
};
// Lines in this thread's log, and the log cut back to its first n lines:
// for work whose failures are its own results, not the caller's.
std::size_t log_size();
void log_truncate(std::size_t n);
// The text of the exception being handled (call only inside a catch
// block): an Error's lines, "out of memory", "internal error: WHAT" for
// another standard exception, "internal error" for anything else.
std::string exception_text();
// Log the exception being handled (call only inside a catch block): each
// line of its text.
void log_exception();

// ---------------------------------------------------------------- time

// Seconds since 1970-01-01T00:00:00 UTC.  An absent start is -inf, an open
// end +inf.
using Time = double;
constexpr Time kNoStart = -std::numeric_limits<double>::infinity();
constexpr Time kOpenEnd = std::numeric_limits<double>::infinity();

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);

// "YYYY-MM-DD[THH:MM[:SS[.fff]]][Z]" (ISO 8601, StationXML).  The time
// is the one the text states, rounded once to the nearest double, however
// many fractional digits it has.
bool parse_iso_time(std::string_view s, Time &t);
// "YYYY,DDD[,HH[:MM[:SS[.ffff]]]]" (SEED), rounded the same way.
bool parse_seed_time(std::string_view s, Time &t);
// Either form.
bool parse_time(std::string_view s, Time &t);
// "YYYY-MM-DDTHH:MM:SS[.fff]" for messages, selectors and listings, with the
// fewest fractional digits that parse_iso_time reads back as t (none for a
// whole second); "open" for +inf, "-" for -inf.  Years before 0000 take a
// sign and years after 9999 more digits (neither parses back); NaN, and a
// time more than 1e16 s from 1970, is written as the number.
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

// Calls f with each piece of s between separators sep, in order: an empty
// piece where two are adjacent or at either end, s itself when it holds none.
template <class F> void for_each_piece(std::string_view s, char sep, F &&f) {
    for (std::size_t b = 0;;) {
        const std::size_t e = s.find(sep, b);
        f(s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
        if (e == std::string_view::npos) return;
        b = e + 1;
    }
}

// The file's text for a message: in double quotes, cut after 40 bytes
// ("...") without splitting a character; control bytes, bytes that are not
// UTF-8, quotes and backslashes escaped.
std::string quote(std::string_view s);

// A name (a path, a selector) for a message: as it is up to 256 bytes; a
// longer one by its first 160 and last 60 bytes and its length, so that a
// hostile name does not make a message many times its size.
std::string shortened(std::string_view name);

// The first position from i where stop holds of s's byte, or s.size().
// stop takes a byte (unsigned char) or sixteen of them in vector lanes
// (Bytes16, SSE2 or NEON), as an expression of comparisons joined by & and
// |, so that the runs between the bytes sought are passed over sixteen at
// a time; with Wide, 64 at a time while the text lasts (for runs that are
// mostly longer than 16 bytes, such as lines).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// The bytes of the 16 at p where stop holds, one bit each (find_first).
template <class Stop> std::uint64_t stop_bits16(const char *p, Stop stop) {
    Bytes16 w;
    std::memcpy(&w, p, 16);
    const auto hit = stop(w);
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(hit)));
#else
    std::uint64_t h[2], m = 0;
    static_assert(sizeof hit == sizeof h);
    std::memcpy(h, &hit, sizeof h);
    for (int k = 0; k < 16; ++k) m |= ((h[k / 8] >> (k % 8 * 8)) & 1) << k;
    return m;
#endif
}

// The same of the 64 bytes at p.
template <class Stop> std::uint64_t stop_bits64(const char *p, Stop stop) {
    return stop_bits16(p, stop) | stop_bits16(p + 16, stop) << 16 | stop_bits16(p + 32, stop) << 32 |
           stop_bits16(p + 48, stop) << 48;
}

template <bool Wide = false, class Stop> std::size_t find_first(std::string_view s, std::size_t i, Stop stop) {
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (Wide)
            for (; i + 64 <= s.size(); i += 64)
                if (const std::uint64_t m = stop_bits64(s.data() + i, stop))
                    return i + static_cast<std::size_t>(std::countr_zero(m));
        for (; i + 16 <= s.size(); i += 16)
            if (const std::uint64_t m = stop_bits16(s.data() + i, stop))
                return i + static_cast<std::size_t>(std::countr_zero(m));
    }
    for (; i < s.size(); ++i)
        if (stop(static_cast<unsigned char>(s[i]))) return i;
    return s.size();
}

// find_first<true> over the same text many times forward, as a scan of
// short lines asks: the bits of the last 64 bytes looked at are kept, so
// that each byte is looked at once however many stops a window holds.
template <class Stop> class StopScan {
public:
    StopScan(std::string_view s, Stop stop) : s_(s), stop_(stop) {}
    std::size_t next(std::size_t i) {
        if constexpr (std::endian::native == std::endian::little) {
            for (;;) {
                if (i >= at_ && i - at_ < 64) {
                    if (const std::uint64_t m = bits_ >> (i - at_)) return i + static_cast<std::size_t>(std::countr_zero(m));
                    i = at_ + 64;
                }
                if (i + 64 > s_.size()) break;
                at_ = i;
                bits_ = stop_bits64(s_.data() + i, stop_);
            }
        }
        return find_first<true>(s_, i, stop_);
    }

private:
    std::string_view s_;
    Stop stop_;
    std::size_t at_ = SIZE_MAX;  // where the window of bits_ starts; none yet
    std::uint64_t bits_ = 0;
};

// Newlines in s.
std::size_t count_newlines(std::string_view s);
// A 64-bit checksum of bytes, at about the speed of reading them from
// memory: any change of the bytes (one bit, two words swapped) changes it
// but by chance.  The index keeps one per epoch to tell a file rewritten
// since it was indexed.
std::uint64_t checksum(std::string_view bytes);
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

} // namespace resp
