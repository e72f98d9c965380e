// The text helpers every reader's messages go through: how file text is
// quoted, and where an offset is.
#include <string>

#include <gtest/gtest.h>

#include "channel/rules.hpp"
#include "readers/reader.hpp"
#include "records/records.hpp"

namespace {

TEST(Quote, EscapesWhatCannotBePrintedAndCutsWithoutSplittingACharacter) {
    const std::string forty(40, 'x');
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
