// text.cpp - text, number and time helpers shared by every layer.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <locale.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/base.hpp"

namespace resp {

namespace {

// The blanks of the C locale, whatever the process's locale says.
constexpr bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of a plain decimal [-]DIGITS[.DIGITS][(e|E)[+|-]DIGITS] whose
// digits make an integer w of at most 2^53 and whose power of ten q is
// within 22 of zero: w and 10^|q| are then doubles exactly, and one
// multiplication or division rounds w * 10^q as from_chars does (most
// numbers of response files are such).  False for any other text, which
// from_chars reads.
bool plain_decimal(const char *b, const char *e, double &v) {
    static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = b != e && *b == '-';
    if (negative) ++b;
    const auto digit = [&] { return b != e && static_cast<unsigned char>(*b - '0') < 10; };
    std::uint64_t w = 0;  // wraps only past 19 significant digits, which are refused
    const char *const first = b;
    while (b != e && *b == '0') ++b;  // zeros before the first significant digit
    const char *sig = b;
    for (; digit(); ++b) w = w * 10 + static_cast<std::uint64_t>(*b - '0');
    std::size_t digits = static_cast<std::size_t>(b - sig), taken = static_cast<std::size_t>(b - first);
    int q = 0;  // the power of ten of the last digit
    if (b != e && *b == '.') {
        const char *const frac = ++b;
        if (digits == 0)
            while (b != e && *b == '0') ++b;
        sig = b;
        for (; digit(); ++b) w = w * 10 + static_cast<std::uint64_t>(*b - '0');
        digits += static_cast<std::size_t>(b - sig);
        q = -static_cast<int>(b - frac);
        taken += static_cast<std::size_t>(b - frac);
    }
    if (taken == 0 || digits > 19) return false;
    if (b != e && (*b == 'e' || *b == 'E')) {
        ++b;
        const bool minus = b != e && *b == '-';
        if (b != e && (*b == '-' || *b == '+')) ++b;
        int x = 0;
        const char *const exp = b;
        for (; b != e && *b >= '0' && *b <= '9' && b - exp < 4; ++b) x = x * 10 + (*b - '0');
        if (b == exp) return false;
        q += minus ? -x : x;
    }
    if (b != e || w > (std::uint64_t(1) << 53) || q < -22 || q > 22) return false;
    const double m = static_cast<double>(w);
    v = q < 0 ? m / kTens[-q] : m * kTens[q];
    if (negative) v = -v;
    return true;
}

} // namespace

std::string_view trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && space(s[b])) ++b;
    while (e > b && space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool parse_double(std::string_view s, double &v) {
    s = trim(s);
    if (s.empty()) return false;
    const char *b = s.data(), *e = s.data() + s.size();
    if (*b == '+' && ++b != e && *b == '-') return false;  // "+-1" is no number
    if (b == e) return false;
#if FLT_EVAL_METHOD == 0
    if (plain_decimal(b, e, v)) return true;  // doubles rounded as doubles, not in a wider format
#endif
    auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Subnormal underflow is a value; overflow is not.  The text must
        // still be one number, read in the C locale whatever the caller's.
        if (r.ptr != e) return false;
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
        const std::string t(b, e);
        double probe = c_locale ? strtod_l(t.c_str(), nullptr, c_locale) : std::strtod(t.c_str(), nullptr);
        if (std::isinf(probe)) return false;
        v = probe;
        return true;
    }
    return r.ec == std::errc() && r.ptr == e && std::isfinite(v);
}

bool parse_int(std::string_view s, long long &v) {
    s = trim(s);
    if (s.empty()) return false;
    const char *b = s.data(), *e = s.data() + s.size();
    if (*b == '+' && ++b != e && *b == '-') return false;  // "+-1" is no number
    if (b == e) return false;
    auto r = std::from_chars(b, e, v, 10);
    return r.ec == std::errc() && r.ptr == e;
}

std::string utf8_prefix(std::string_view s, std::size_t n) {
    if (s.size() <= n) return std::string(s);
    std::size_t k = n;
    // Step back over continuation bytes so that no character is split.
    while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    return std::string(s.substr(0, k));
}

std::string normalize_unit(std::string_view s) {
    s = trim(s);
    // "M/S - Velocity in Meters Per Second": the unit is the part before " - ".
    if (auto p = s.find(" - "); p != std::string_view::npos) s = trim(s.substr(0, p));
    std::string u;
    u.reserve(s.size());
    for (char c : s) u.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (u == "COUNTS" || u == "COUNT") return "COUNT";
    if (u.size() > 3 && u.back() == 'S' && u.find('/') == std::string::npos &&
        u.find('*') == std::string::npos) {
        static const char *plural[] = {"VOLTS", "METERS", "METRES", "DIGITS", "PASCALS", "NEWTONS"};
        for (const char *p : plural)
            if (u == p) return u.substr(0, u.size() - 1);
    }
    return u;
}

std::string unit_name(std::string_view s) {
    s = trim(s);
    std::size_t e = 0;
    while (e < s.size() && !std::isspace(static_cast<unsigned char>(s[e]))) ++e;
    return std::string(s.substr(0, e));
}

namespace {

// Length of the well-formed UTF-8 character at s[i] (2 to 4 bytes), or 0.
std::size_t utf8_char(std::string_view s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    }
    if (n == 0 || i + n > s.size()) return 0;
    const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

} // namespace

std::string shortened(std::string_view name) {
    if (name.size() <= 256) return std::string(name);
    return std::string(name.substr(0, 160)) + "..." + std::string(name.substr(name.size() - 60)) + " (a name of " +
           std::to_string(name.size()) + " bytes)";
}

std::string quote(std::string_view s) {
    constexpr std::size_t kQuote = 40;
    std::size_t n = s.size() <= kQuote ? s.size() : kQuote;
    // Cut before a character the limit would split.
    for (std::size_t k = n; k > 0 && n - k < 3 && n < s.size(); --k) {
        if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) {
            n = k;
            break;
        }
    }
    std::string out = "\"";
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (const std::size_t len = c >= 0x80 ? utf8_char(s.substr(0, n), i) : 0) {
            out.append(s.substr(i, len));
            i += len;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    if (n < s.size()) out += "...";
    return out + "\"";
}

std::size_t count_newlines(std::string_view s) {
    // Sixteen bytes at a time in vector lanes (SSE2 or NEON, which every
    // target has): each lane counts its newlines, up to 255 blocks, then the
    // lanes are summed.
    using Bytes = unsigned char __attribute__((vector_size(16)));
    constexpr std::uint64_t even = 0x00ff00ff00ff00ffull, sum16 = 0x0001000100010001ull;
    const char *b = s.data(), *const e = s.data() + s.size();
    std::size_t n = 0;
    while (e - b >= 16) {
        Bytes lanes = {};
        const std::size_t blocks = std::min<std::size_t>(static_cast<std::size_t>(e - b) / 16, 255);
        for (std::size_t k = 0; k < blocks; ++k, b += 16) {
            Bytes w;
            std::memcpy(&w, b, 16);
            lanes -= reinterpret_cast<Bytes>(w == '\n');  // a lane that matches is all ones: -1
        }
        std::uint64_t half[2];
        std::memcpy(half, &lanes, 16);
        for (std::uint64_t h : half) {
            const std::uint64_t pairs = (h & even) + ((h >> 8) & even);  // four sums of two lanes, 16 bits each
            n += static_cast<std::size_t>((pairs * sum16) >> 48);
        }
    }
    for (; b < e; ++b) n += *b == '\n';
    return n;
}

namespace {

// The checksum's 32-byte blocks: four 64-bit words, each xored with a key
// of its lane that moves on by a step at each block, so that the same
// words at other places sum otherwise.  A lane adds its words and the
// product of the two 32-bit halves of each keyed word (one SSE2 multiply
// for two words); the lanes are mixed at the end.
constexpr std::uint64_t kSumK1 = 0x9E3779B97F4A7C15ull, kSumK2 = 0xBF58476D1CE4E5B9ull,
                        kSumK3 = 0x94D049BB133111EBull;
constexpr std::uint64_t kSumKeys[4] = {kSumK1, kSumK2, kSumK3, kSumK1 ^ kSumK2};
constexpr std::uint64_t kSumSteps[4] = {kSumK2, kSumK3, kSumK2, kSumK3};

struct SumLanes {
    std::uint64_t words[4] = {0, 0, 0, 0}, products[4] = {0, 0, 0, 0};
};

#if defined(__SSE2__)
// The blocks' sums in vectors of two lanes (SSE2) or four (AVX2, on the
// machines that have it), two vectors a step: a block a step with two
// lanes, two blocks with four, each vector with sums of its own (added at
// the end), as the sums are the same in any order.  Isa gives the vector
// type and its operations, each in place, so that no vector passes by
// value; AVX2's are inlined (flatten) into the one function of that
// instruction set, which alone runs them.
struct Sse2 {
    using V = __m128i;
    static void load(V &v, const void *q) { v = _mm_loadu_si128(static_cast<const V *>(q)); }
    static void store(std::uint64_t *q, const V &v) { _mm_storeu_si128(reinterpret_cast<V *>(q), v); }
    static void add(V &a, const V &b) { a = _mm_add_epi64(a, b); }
    // sum += the product of the two 32-bit halves of each word of w ^ k.
    static void add_product(V &sum, const V &w, const V &k) {
        const V x = _mm_xor_si128(w, k);
        sum = _mm_add_epi64(sum, _mm_mul_epu32(x, _mm_srli_epi64(x, 32)));
    }
};

template <class Isa>
[[gnu::always_inline]] inline SumLanes sum_vectors(const char *p, std::size_t blocks, std::uint64_t (&key)[4]) {
    using V = typename Isa::V;
    constexpr bool four = sizeof(V) == 32;  // else two lanes
    constexpr std::size_t per_step = four ? 2 : 1;
    // The keys of a step's two vectors, and their step: with two lanes, the
    // two halves of a block's keys; with four, a block's and the next one's.
    V k[2], step, w[2] = {}, s[2] = {};
    Isa::load(k[0], key), Isa::load(step, kSumSteps);
    if constexpr (four) {
        k[1] = k[0], Isa::add(k[1], step), Isa::add(step, step);
    } else {
        Isa::load(k[1], key + 2);
    }
    std::size_t b = 0;
    for (; b + per_step <= blocks; b += per_step, p += 2 * sizeof(V)) {
        // Memory is read faster with its lines asked for 1 KiB ahead (a
        // hint: an address past the bytes is never read).
        _mm_prefetch(reinterpret_cast<const char *>(reinterpret_cast<std::uintptr_t>(p) + 1024), _MM_HINT_T0);
        for (int r = 0; r < 2; ++r) {
            V x;
            Isa::load(x, p + r * sizeof(V));
            Isa::add(w[r], x);
            Isa::add_product(s[r], x, k[r]);
            Isa::add(k[r], step);
        }
    }
    SumLanes out;
    if constexpr (four) {
        if (b < blocks) {  // the last of an odd number of blocks, and the key a block on
            V x, one;
            Isa::load(x, p), Isa::load(one, kSumSteps);
            Isa::add(w[0], x);
            Isa::add_product(s[0], x, k[0]);
            Isa::add(k[0], one);
        }
        // Both vectors hold the same words of their blocks.
        Isa::add(w[0], w[1]), Isa::add(s[0], s[1]);
        Isa::store(out.words, w[0]), Isa::store(out.products, s[0]), Isa::store(key, k[0]);
    } else {
        Isa::store(out.words, w[0]), Isa::store(out.words + 2, w[1]);
        Isa::store(out.products, s[0]), Isa::store(out.products + 2, s[1]);
        Isa::store(key, k[0]), Isa::store(key + 2, k[1]);
    }
    return out;
}

[[gnu::always_inline]] inline SumLanes sum_blocks(const char *p, std::size_t blocks, std::uint64_t (&key)[4]) {
    return sum_vectors<Sse2>(p, blocks, key);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RESPONSE_SUM_AVX2 1
struct Avx2 {
    using V = __m256i;
    __attribute__((target("avx2"))) static void load(V &v, const void *q) {
        v = _mm256_loadu_si256(static_cast<const V *>(q));
    }
    __attribute__((target("avx2"))) static void store(std::uint64_t *q, const V &v) {
        _mm256_storeu_si256(reinterpret_cast<V *>(q), v);
    }
    __attribute__((target("avx2"))) static void add(V &a, const V &b) { a = _mm256_add_epi64(a, b); }
    __attribute__((target("avx2"))) static void add_product(V &sum, const V &w, const V &k) {
        const V x = _mm256_xor_si256(w, k);
        sum = _mm256_add_epi64(sum, _mm256_mul_epu32(x, _mm256_srli_epi64(x, 32)));
    }
};

__attribute__((target("avx2"), flatten)) SumLanes sum_blocks_avx2(const char *p, std::size_t blocks,
                                                                   std::uint64_t (&key)[4]) {
    return sum_vectors<Avx2>(p, blocks, key);
}
#endif
#else
SumLanes sum_blocks(const char *p, std::size_t blocks, std::uint64_t (&key)[4]) {
    SumLanes s;
    for (std::size_t b = 0; b < blocks; ++b, p += 32)
        for (int j = 0; j < 4; ++j) {
            std::uint64_t w;
            std::memcpy(&w, p + 8 * j, 8);
            const std::uint64_t x = w ^ key[j];
            s.words[j] += w;
            s.products[j] += (x & 0xffffffffull) * (x >> 32);
            key[j] += kSumSteps[j];
        }
    return s;
}
#endif

} // namespace

std::uint64_t checksum(std::string_view bytes) {
    std::uint64_t key[4] = {kSumKeys[0], kSumKeys[1], kSumKeys[2], kSumKeys[3]};
    const std::size_t whole = bytes.size() / 32, rest = bytes.size() % 32;
#if defined(RESPONSE_SUM_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    SumLanes s = avx2 ? sum_blocks_avx2(bytes.data(), whole, key) : sum_blocks(bytes.data(), whole, key);
#else
    SumLanes s = sum_blocks(bytes.data(), whole, key);
#endif
    if (rest) {
        char last[32] = {};  // the last bytes, and zeros: the size, mixed in, tells them apart
        std::memcpy(last, bytes.data() + 32 * whole, rest);
        const SumLanes t = sum_blocks(last, 1, key);
        for (int j = 0; j < 4; ++j) s.words[j] += t.words[j], s.products[j] += t.products[j];
    }
    std::uint64_t h = kSumK1 ^ bytes.size();
    const auto mix = [&](std::uint64_t w) {
        h = (h ^ w) * kSumK2;
        h ^= h >> 29;
    };
    for (int j = 0; j < 4; ++j) mix(s.words[j]), mix(s.products[j]);
    return h;
}

int count_lines(std::string_view s) {
    const std::size_t n = count_newlines(s) + (!s.empty() && s.back() != '\n');
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

void LineCounter::locate(std::size_t offset, std::size_t &line, std::size_t &column) {
    if (offset > text_.size()) offset = text_.size();
    std::size_t piece = 0;
    if (!origins_.empty())
        while (piece + 1 < origins_.size() && origins_[piece + 1].at <= offset) ++piece;
    if (offset < at_ || piece != piece_) {
        piece_ = piece;
        if (origins_.empty() || origins_[piece].at > offset) {
            at_ = 0;
            line_ = 1;
            line_start_ = 0;
        } else {
            const Origin &o = origins_[piece];
            at_ = o.at;
            line_ = static_cast<std::size_t>(o.from.line);
            line_start_ = static_cast<std::int64_t>(o.at) - static_cast<std::int64_t>(o.from.column - 1);
        }
    }
    const std::string_view between = text_.substr(at_, offset - at_);
    if (const std::size_t n = count_newlines(between)) {
        line_ += n;
        line_start_ = static_cast<std::int64_t>(at_ + between.rfind('\n') + 1);
    }
    at_ = offset;
    line = line_;
    column = static_cast<std::size_t>(static_cast<std::int64_t>(offset) - line_start_ + 1);
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

namespace {

bool leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads exactly n digits at s[i...].
bool digits(std::string_view s, std::size_t &i, int n, long long &v) {
    if (i + n > s.size()) return false;
    v = 0;
    for (int k = 0; k < n; ++k) {
        char c = s[i + k];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    i += n;
    return true;
}

// Reads 1 to n digits.
bool some_digits(std::string_view s, std::size_t &i, int n, long long &v) {
    std::size_t b = i;
    v = 0;
    while (i < s.size() && i - b < static_cast<std::size_t>(n) && s[i] >= '0' && s[i] <= '9')
        v = v * 10 + (s[i++] - '0');
    return i > b;
}

// "HH[:MM[:SS[.fff]]]" from s[i...] to the end: the whole seconds of the
// day, and the digits after the point without their trailing zeros.
bool clock(std::string_view s, std::size_t i, long long &secs, std::string_view &frac) {
    long long hh = 0, mm = 0, ss = 0;
    frac = {};
    if (!some_digits(s, i, 2, hh) || hh > 24) return false;
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!some_digits(s, i, 2, mm) || mm > 59) return false;
        if (i < s.size() && s[i] == ':') {
            ++i;
            if (!some_digits(s, i, 2, ss) || ss > 60) return false;
            if (i < s.size() && s[i] == '.') {
                const std::size_t b = ++i;
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
                frac = s.substr(b, i - b);
            }
        }
    }
    if (i != s.size()) return false;
    while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
    if (hh == 24 && (mm || ss || !frac.empty())) return false;  // 24:00:00 is the end of the day, no later
    secs = hh * 3600 + mm * 60 + ss;
    return true;
}

// days * 86400 + secs + 0.FRAC (FRAC without trailing zeros), rounded once
// to the nearest double: the time the text states, as near as a double
// holds it, so that format_time's shortest text reads back to the bit.
Time compose_time(std::int64_t days, long long secs, std::string_view frac) {
    const std::int64_t whole = days * 86400 + secs;  // exact: years 0000 to 9999
    if (frac.empty()) return static_cast<double>(whole);
    // One decimal number for from_chars to round: "WHOLE.FRAC", or before
    // 1970 -((-WHOLE - 1) + (1 - 0.FRAC)), whose digits are 9 - d but the
    // last, 10 - d (it is not 0).
    std::string text = whole >= 0 ? std::to_string(whole) : "-" + std::to_string(-whole - 1);
    text += '.';
    if (whole >= 0) {
        text += frac;
    } else {
        for (const char c : frac) text += static_cast<char>('9' - (c - '0'));
        text.back() = static_cast<char>(text.back() + 1);
    }
    double t = 0;
    std::from_chars(text.data(), text.data() + text.size(), t);
    return t;
}

} // namespace

bool parse_iso_time(std::string_view s, Time &t) {
    s = trim(s);
    if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) s.remove_suffix(1);
    // A numeric offset such as +00:00 is accepted only when it is zero.
    if (s.size() > 19) {
        auto tail = s.substr(s.size() - 6);
        if (tail == "+00:00" || tail == "-00:00") s.remove_suffix(6);
    }
    std::size_t i = 0;
    long long y, m, d;
    if (!digits(s, i, 4, y) || i >= s.size() || s[i++] != '-') return false;
    if (!digits(s, i, 2, m) || i >= s.size() || s[i++] != '-') return false;
    if (!digits(s, i, 2, d)) return false;
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1 || d > mdays[m - 1] + (m == 2 && leap(y))) return false;
    long long secs = 0;
    std::string_view frac;
    if (i < s.size()) {
        if (s[i] != 'T' && s[i] != ' ') return false;
        if (!clock(s, i + 1, secs, frac)) return false;
    }
    t = compose_time(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)), secs, frac);
    return true;
}

bool parse_seed_time(std::string_view s, Time &t) {
    s = trim(s);
    std::size_t i = 0;
    long long y, doy;
    if (!digits(s, i, 4, y) || i >= s.size() || s[i++] != ',') return false;
    if (!some_digits(s, i, 3, doy) || doy < 1 || doy > 365 + leap(y)) return false;
    long long secs = 0;
    std::string_view frac;
    if (i < s.size()) {
        if (s[i] != ',') return false;
        if (i + 1 < s.size() && !clock(s, i + 1, secs, frac)) return false;
    }
    t = compose_time(days_from_civil(y, 1, 1) + doy - 1, secs, frac);
    return true;
}

bool parse_time(std::string_view s, Time &t) { return parse_iso_time(s, t) || parse_seed_time(s, t); }

Time epoch_end(Time end) {
    const Time open_from = static_cast<double>(days_from_civil(2599, 1, 1)) * 86400.0;
    return end >= open_from ? kOpenEnd : end;
}

std::string format_time(Time t) {
    if (std::isinf(t)) return t > 0 ? "open" : "-";
    char num[400];  // the longest: a subnormal's 340 fractional digits
    if (!(std::fabs(t) < 1e16))  // NaN, or some 300 million years away: no file states such a time
        return std::string(num, std::to_chars(num, num + sizeof num, t).ptr);
    // The shortest decimal that reads back as t (compose_time reads a
    // time's text as this one number), split into whole seconds and the
    // clock's fractional digits.
    const char *const end = std::to_chars(num, num + sizeof num, t, std::chars_format::fixed).ptr;
    std::string_view text(num, static_cast<std::size_t>(end - num));
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    std::int64_t secs = 0;
    std::from_chars(text.data(), text.data() + std::min(point, text.size()), secs);
    std::string frac(point == std::string_view::npos ? std::string_view() : text.substr(point + 1));
    if (negative) {
        secs = -secs;
        if (!frac.empty()) {  // -(S.F) is -(S + 1) + 0.(10^n - F): digits 9 - d, the last (not 0) 10 - d
            --secs;
            for (char &c : frac) c = static_cast<char>('9' - (c - '0'));
            frac.back() = static_cast<char>(frac.back() + 1);
        }
    }
    std::int64_t z = (secs >= 0 ? secs : secs - 86399) / 86400;
    const std::int64_t sod = secs - z * 86400;
    // civil_from_days
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
    // [-]YYYY-MM-DDTHH:MM:SS, the year of at least four digits, written in
    // place (a listing writes two per epoch).
    char year[24];
    const std::uint64_t ay = y < 0 ? 0 - static_cast<std::uint64_t>(y) : static_cast<std::uint64_t>(y);
    const std::size_t ny = static_cast<std::size_t>(std::to_chars(year, year + sizeof year, ay).ptr - year);
    std::string s = y < 0 ? "-" : "";
    s.reserve(s.size() + std::max<std::size_t>(ny, 4) + 15 + (frac.empty() ? 0 : frac.size() + 1));
    s.append(ny < 4 ? 4 - ny : 0, '0').append(year, ny);
    const auto two = [&](char sep, std::int64_t v) {
        s += sep;
        s += static_cast<char>('0' + v / 10);
        s += static_cast<char>('0' + v % 10);
    };
    two('-', m), two('-', d), two('T', sod / 3600), two(':', sod / 60 % 60), two(':', sod % 60);
    if (!frac.empty()) s.append(".").append(frac);
    return s;
}

} // namespace resp
