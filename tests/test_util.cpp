// The text helpers every reader's messages go through: how file text is
// quoted, where an offset is, newlines counted, numbers read; and the
// checksum of bytes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"

namespace {

// Checks quote and LineCounter against tables of literal results worked out by hand. The two tests
// share no state, but the second keeps one LineCounter through its table, so the order of its rows
// matters.
TEST(Quote, EscapesWhatCannotBePrintedAndCutsWithoutSplittingACharacter) {
    const std::string forty(40, 'x');
    // The limit counts bytes: 38 x and a two-byte character make 40 and stay, while 39 x and the
    // same character make 41, so the whole character goes.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", "\"\""},
        {"B053F07", "\"B053F07\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\x7f" "ELF\x02\0", 6), "\"\\x7fELF\\x02\\x00\""},
        {"tab\there\r\n", "\"tab\\x09here\\x0d\\x0a\""},
        {"\xC3\xA9t\xC3\xA9 \xE2\x98\xBA", "\"\xC3\xA9t\xC3\xA9 \xE2\x98\xBA\""},  // UTF-8 kept
        {"\xC3(\xFF\xED\xA0\x80", "\"\\xc3(\\xff\\xed\\xa0\\x80\""},            // not UTF-8: escaped
        {forty, "\"" + forty + "\""},
        {forty + "y", "\"" + forty + "...\""},
        {std::string(39, 'x') + "\xC3\xA9", "\"" + std::string(39, 'x') + "...\""},
        {std::string(38, 'x') + "\xC3\xA9z", "\"" + std::string(38, 'x') + "\xC3\xA9...\""},
    };
    for (const Case &c : cases) EXPECT_EQ(resp::quote(c.in), c.out) << "input: " << c.in;
}

TEST(LineCounter, PlacesOffsetsInEitherOrder) {
    // Newlines on both sides of 8-byte boundaries.
    const std::string t = "ab\ncdefghij\n\nklmnopqrstuvw\nx";
    auto at = [&](resp::LineCounter &lc, std::size_t o) {
        std::size_t line, col;
        lc.locate(o, line, col);
        return std::to_string(line) + ":" + std::to_string(col);
    };
    resp::LineCounter lc(t);
    // Offset 99 lies past the 28 bytes and is placed at the end, 5:2. The rows after it go
    // backwards on the same counter.
    struct Case {
        std::size_t offset;
        const char *where;
    } cases[] = {{0, "1:1"}, {2, "1:3"}, {3, "2:1"}, {12, "3:1"}, {13, "4:1"}, {20, "4:8"},
                 {27, "5:1"}, {99, "5:2"}, {5, "2:3"}, {12, "3:1"}};
    for (const Case &c : cases) EXPECT_EQ(at(lc, c.offset), c.where) << "offset " << c.offset;
    EXPECT_EQ(resp::count_lines(t), 5);
    EXPECT_EQ(resp::count_lines(t + "\n"), 5);
    EXPECT_EQ(resp::count_lines(""), 0);
}

// Newlines counted sixteen bytes at a time: every length around the block
// edges, and texts of newlines alone long enough to fill a lane's count.
TEST(CountNewlines, CountsAsOneByOneDoes) {
    std::string pattern;
    for (std::size_t i = 0; i < 9000; ++i) pattern += i % 7 == 0 || i % 16 == 15 ? '\n' : 'a';
    for (const std::string &text : {pattern, std::string(9000, '\n')})
        for (std::size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 255, 4079, 4080, 4081, 4096, 8159, 8160, 8161, 9000})
            for (std::size_t from : {0, 1, 7}) {
                const std::string_view s = std::string_view(text).substr(from, n - std::min(n, from));
                EXPECT_EQ(resp::count_newlines(s), static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')))
                    << s.size() << " bytes from " << from << " of " << (text[1] == '\n' ? "newlines" : "a pattern");
            }
}

// A scan that asks for the next newline again and again gives what
// find_first gives from each place: forward line by line, forward from
// every byte, and back, on texts around the 64-byte windows' edges (stops
// at a window's first and last byte, none in a window, none at all).
TEST(StopScan, FindsAsFindFirstFromEveryPlace) {
    constexpr auto newline = [](auto c) { return c == '\n'; };
    std::string lines;
    for (std::size_t i = 0; i < 700; ++i) lines += i % 47 == 0 || i % 64 == 63 || i % 64 == 0 ? '\n' : 'a';
    const std::string texts[] = {lines, std::string(300, 'a'), std::string(130, '\n'), std::string(200, 'a') + "\n",
                                 "\n" + std::string(63, 'a'), ""};
    for (const std::string &text : texts) {
        const std::string_view s = text;
        const auto name = [&] { return std::to_string(s.size()) + " bytes, " + std::to_string(std::count(s.begin(), s.end(), '\n')) + " newlines"; };
        resp::StopScan<decltype(newline)> lines_of(s, newline);
        for (std::size_t i = 0; i < s.size();) {
            const std::size_t e = lines_of.next(i), want = resp::find_first<true>(s, i, newline);
            ASSERT_EQ(e, want) << "line from " << i << " of " << name();
            i = e + 1;
        }
        resp::StopScan<decltype(newline)> each(s, newline), back(s, newline);
        for (std::size_t i = 0; i <= s.size(); ++i)
            ASSERT_EQ(each.next(i), resp::find_first<true>(s, i, newline)) << "from " << i << " of " << name();
        for (std::size_t i = s.size() + 1; i-- > 0;)
            ASSERT_EQ(back.next(i), resp::find_first<true>(s, i, newline)) << "back from " << i << " of " << name();
    }
}

// The checksum of an epoch's bytes changes with any bit of them, with
// words moved, and with the bytes' count (zeros appended).
TEST(Checksum, ChangesWithEveryBitAndWithOrder) {
    std::string text;
    for (std::size_t i = 0; i < 100; ++i) text += static_cast<char>('0' + i % 43);
    for (std::size_t n = 1; n <= text.size(); n += n < 40 ? 1 : 13) {
        const std::string s = text.substr(0, n);
        const std::uint64_t sum = resp::checksum(s);
        EXPECT_EQ(resp::checksum(s), sum);
        for (std::size_t i = 0; i < n; ++i)
            for (int bit = 0; bit < 8; ++bit) {
                std::string t = s;
                t[i] = static_cast<char>(t[i] ^ (1 << bit));
                EXPECT_NE(resp::checksum(t), sum) << n << " bytes, bit " << bit << " of byte " << i;
            }
        EXPECT_NE(resp::checksum(s + std::string(1, '\0')), sum) << n << " bytes and a zero";
        if (n >= 64) {
            std::string swapped = s;  // two words of the same lane in other blocks, exchanged
            std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 32);
            EXPECT_NE(resp::checksum(swapped), sum) << n << " bytes, words 0 and 4 exchanged";
        }
    }
    EXPECT_NE(resp::checksum(""), resp::checksum(std::string(1, '\0')));
}

// The checksum is one function on every machine, whichever vector
// instructions take it: its definition, one 64-bit word at a time.
TEST(Checksum, IsItsDefinition) {
    auto defined = [](std::string bytes) {
        const std::uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xBF58476D1CE4E5B9ull, k3 = 0x94D049BB133111EBull;
        std::uint64_t key[4] = {k1, k2, k3, k1 ^ k2}, words[4] = {}, products[4] = {};
        const std::uint64_t step[4] = {k2, k3, k2, k3};
        const std::size_t size = bytes.size();
        bytes.resize((size + 31) / 32 * 32, '\0');
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            const std::size_t lane = i / 8 % 4;
            std::uint64_t w;
            std::memcpy(&w, bytes.data() + i, 8);
            const std::uint64_t x = w ^ key[lane];
            words[lane] += w;
            products[lane] += (x & 0xffffffffull) * (x >> 32);
            key[lane] += step[lane];
        }
        std::uint64_t h = k1 ^ size;
        for (int j = 0; j < 4; ++j)
            for (std::uint64_t v : {words[j], products[j]}) {
                h = (h ^ v) * k2;
                h ^= h >> 29;
            }
        return h;
    };
    std::string text;
    for (std::size_t i = 0; i < 5000; ++i) text += static_cast<char>(i * 131 % 251);
    for (std::size_t n : {0, 1, 7, 8, 31, 32, 33, 63, 64, 65, 1000, 4999, 5000})
        EXPECT_EQ(resp::checksum(text.substr(0, n)), defined(text.substr(0, n))) << n << " bytes";
}

// Numbers are read as from_chars reads them, bit for bit, the plain
// decimals that are read without it among them: at the edges of their
// digits (2^53), of their powers of ten (22), and in every form.
TEST(ParseDouble, ReadsAsFromChars) {
    auto expect_as_from_chars = [](const std::string &s) {
        double want = 0, got = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), want, std::chars_format::general);
        const bool ok = r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(want);
        const bool read = resp::parse_double(s, got);
        EXPECT_TRUE(read == ok && (!ok || std::memcmp(&want, &got, sizeof got) == 0))
            << s << ": from_chars " << ok << " " << want << ", parse_double " << read << " " << got;
    };
    for (const char *s : {".5", "5.", "-.5", "-5.", ".", "-", "1e", "1e+", "e5", "1.e5", ".e5", "0", "-0", "-0.0", "00012",
                          "1e0022", "1e00022", "1e-22", "1e23", "1e-23", "9007199254740992", "9007199254740993",
                          "9007199254740993e-3", "900719925474099.3", "1E+03", "1.500000E+03", "-6.0957861e+00",
                          "0.0000000000000000000000000001", "12345678901234567890", "1234567890123456789e-10",
                          "1e308", "1e-320", "4.9e-324", "1x", "1e5x", "--1", "1-", "0x10", "inf", "nan"})
        expect_as_from_chars(s);
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        std::string s = random() % 2 ? "-" : "";
        const int whole = static_cast<int>(random() % 12), frac = static_cast<int>(random() % 12);
        for (int k = 0; k < whole; ++k) s += static_cast<char>('0' + random() % 10);
        if (random() % 4) s += '.';
        for (int k = 0; k < frac; ++k) s += static_cast<char>('0' + random() % 10);
        if (random() % 2) s += (random() % 2 ? "e" : "E") + std::string(random() % 3 ? "" : random() % 2 ? "+" : "-") +
                                std::to_string(random() % 40);
        expect_as_from_chars(s);
    }
}

} // namespace

namespace {

// A selector's code patterns: '?' one character, '*' any run, the rest
// itself; a pattern built to make a backtracking matcher take exponential
// time is answered in one pass per star.
TEST(CodePatterns, MatchAsTheFieldsGlobs) {
    struct Case {
        std::string pattern, text;
        bool match;
    } cases[] = {
        {"BHZ", "BHZ", true},       {"BHZ", "BHN", false},   {"BH?", "BHN", true},   {"BH?", "BH", false},
        {"BH?", "BHZZ", false},     {"*", "", true},         {"*", "BHZ", true},     {"??", "", false},
        {"??", "00", true},         {"??", "0", false},      {"?", "", false},       {"", "", true},
        {"", "00", false},          {"B*Z", "BZ", true},     {"B*Z", "BHHZ", true},  {"B*Z", "BHZN", false},
        {"*Z", "ZZZ", true},        {"*Z*", "ABC", false},   {"**", "A", true},      {"*?", "", false},
        {"*?*", "A", true},         {"H*H*", "HAHA", true},  {"a*b*c", "aXbYc", true}, {"a*b*c", "aXcYb", false},
        {"*.*", "A.B", true},       {"A*", "a", false},      // case counts: codes are compared as written
    };
    for (const Case &c : cases)
        EXPECT_EQ(resp::code_matches(c.pattern, c.text), c.match)
            << "pattern '" << c.pattern << "', text '" << c.text << "': expected " << c.match;
    // 120 stars against 200,000 characters that never end in the last one.
    std::string hostile;
    for (int i = 0; i < 120; ++i) hostile += "*a";
    EXPECT_FALSE(resp::code_matches(hostile + "b", std::string(200000, 'a')));
    EXPECT_TRUE(resp::code_matches(hostile, std::string(200000, 'a')));
}

} // namespace
