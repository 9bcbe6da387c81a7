/*
 * Tests KORLStrReplace, which replaces the first occurrence of find in s with repl. The result
 * goes to a separate output buffer, or into s when the output is null or s itself. The call
 * returns 1 when it replaced something, 0 when find is absent, and -1 with a recorded error for a
 * capacity that is too small or a null argument. A shared table runs through both output modes,
 * and separate tests show that the capacity counts the terminator and is checked before searching.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "case_label.h"
#include "korv/error.h"
#include "korv/string.h"

namespace {

struct ReplaceCase {
    const char *s;
    const char *find;
    const char *repl;
    int result;
    // text is null in rows where find is absent and nothing is written.
    const char *text;  // the result text when replaced
};

void PrintTo(const ReplaceCase &c, std::ostream *os)
{
    *os << korvtest::label(c.s) << "__" << korvtest::label(c.find) << "__" << korvtest::label(c.repl);
}

// The last row has a find longer than s, which is simply not found.
const ReplaceCase kReplaceCases[] = {
    {"abcabc", "b", "XY", 1, "aXYcabc"},  // only the first occurrence
    {"abcabc", "zz", "XY", 0, nullptr},
    {"hello world", "world", "X", 1, "hello X"},
    {"hello world", "hello", "", 1, " world"},
    {"key=old", "old", "a much longer value", 1, "key=a much longer value"},
    {"abc", "abc", "", 1, ""},
    {"ab", "abcdef", "x", 0, nullptr},
};

class ReplaceTable : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTable, IntoOutput)
{
    const ReplaceCase &c = GetParam();
    std::string s(c.s);
    char out[64];
    // The 'Z' fill lets an absent find be shown to write nothing.
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(KORLStrReplace(s.data(), c.find, c.repl, out, sizeof out), c.result);
    if (c.text)
        EXPECT_STREQ(out, c.text);
    else
        EXPECT_EQ(out[0], 'Z');  // nothing written
    // With a separate output buffer, s is never changed.
    EXPECT_EQ(s, c.s);
}

// Without an output, and with an output that is the text itself (not copied over itself).
TEST_P(ReplaceTable, InPlace)
{
    const ReplaceCase &c = GetParam();
    // Both in-place forms are tried: a null output, and an output equal to s. Either way the
    // capacity is sizeof s, which is 64.
    for (bool outIsText : {false, true}) {
        SCOPED_TRACE(outIsText ? "out == s" : "out null");
        char s[64];
        std::strcpy(s, c.s);
        EXPECT_EQ(KORLStrReplace(s, c.find, c.repl, outIsText ? s : nullptr, sizeof s), c.result);
        // When find is absent, s keeps its text.
        EXPECT_STREQ(s, c.text ? c.text : c.s);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceTable, testing::ValuesIn(kReplaceCases), korvtest::PrintedName());

TEST(KORLStrReplace, CapacityIncludesTerminator)
{
    char s[] = "abcabc";
    char out[8];
    // "aXYcabc" is 7 characters plus the terminator, so a capacity of 7 is one byte short.
    EXPECT_EQ(KORLStrReplace(s, "b", "XY", out, 7), -1);  // 8 bytes are needed
    EXPECT_EQ(KORLErrGet(), KORL_ERR_BUF_SMALL);
    EXPECT_STREQ(KORLErrFileGet(), "string_replace.cpp");
    EXPECT_EQ(KORLStrReplace(s, "b", "XY", out, 8), 1);
    EXPECT_STREQ(out, "aXYcabc");

    // In place the capacity is that of s: growing a full buffer is refused.
    char full[] = "abcabc";
    // full is 7 bytes long, but the result needs 8, so the call is refused and full is left
    // unchanged.
    EXPECT_EQ(KORLStrReplace(full, "b", "XY", nullptr, sizeof full), -1);
    EXPECT_EQ(KORLErrGet(), KORL_ERR_BUF_SMALL);
    EXPECT_STREQ(full, "abcabc");
}

TEST(KORLStrReplace, CapacityTestedBeforeSearch)
{
    char s[] = "abc";
    char out[4];
    KORLErrSet(0);
    // The needed size is worked out from the lengths of s, find and repl before any search, so
    // even a find that is absent fails on too small a capacity.
    EXPECT_EQ(KORLStrReplace(s, "zz", "", out, 1), -1);  // 3 - 2 + 0 + 1 = 2 bytes
    EXPECT_EQ(KORLErrGet(), KORL_ERR_BUF_SMALL);
    KORLErrSet(0);
    // With enough capacity the search runs, finds nothing, and returns 0 without recording an
    // error.
    EXPECT_EQ(KORLStrReplace(s, "zz", "", out, 2), 0);
    EXPECT_EQ(KORLErrGet(), 0);  // absent is not a failure
}

TEST(KORLStrReplace, NullArguments)
{
    char s[] = "abc";
    char out[8];
    const struct {
        char *s;
        const char *find;
        const char *repl;
    } calls[] = {{nullptr, "a", "b"}, {s, nullptr, "b"}, {s, "a", nullptr}};
    for (const auto &c : calls) {
        KORLErrSet(0);
        EXPECT_EQ(KORLStrReplace(c.s, c.find, c.repl, out, sizeof out), -1);
        EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
        EXPECT_STREQ(KORLErrFileGet(), "string_replace.cpp");
    }
}

}  // namespace
