/*
 * Tests StrIsSpace and KORLStrTrimSpace, which strips leading and trailing tab, newline, carriage
 * return and space, then removes one enclosing pair of double quotes, and returns the new length.
 * The output may be null or the text itself to trim in place, a separate buffer, or a buffer that
 * starts before the text and overlaps it. An output that starts inside the text after its first
 * byte is refused.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "case_label.h"
#include "korv/error.h"
#include "korv/string.h"

namespace {

TEST(StrIsSpace, OnlyTheFourWhiteSpaceBytes)
{
    for (int c = 0; c < 256; ++c) {
        // Only these four bytes count; vertical tab and form feed, which isspace also accepts, do
        // not.
        const bool space = c == '\t' || c == '\n' || c == '\r' || c == ' ';
        EXPECT_EQ(StrIsSpace(c), space ? 1 : 0) << "byte " << c;
    }
}

struct TrimCase {
    const char *in;
    const char *out;
};

void PrintTo(const TrimCase &c, std::ostream *os)
{
    *os << korvtest::label(c.in);
}

// A quote is removed only as part of a pair at both ends after white space is stripped. So
// "\"a\"\"" loses its first and last quotes and keeps the middle one, while a single quote stays.
const TrimCase kTrimCases[] = {
    {"  \"ab c\"\t\n", "ab c"},
    {" \"\" ", ""},
    {"\"", "\""},
    {"\" a \"", " a "},
    {"", ""},
    {" \t\r\n ", ""},
    {"\vx\f", "\vx\f"},             // vertical tab and form feed are kept
    {"\r\n key \r\n", "key"},
    {"\"a\"\"", "a\""},              // only one pair of quotes goes
    {"\"\"\"", "\""},
    {"x\"", "x\""},
    {"\"x", "\"x"},
    {" \"  a b  \" ", "  a b  "},  // white space inside the quotes stays
    {"a  b", "a  b"},
};

class TrimTable : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimTable, InPlace)
{
    const TrimCase &c = GetParam();
    std::string s(c.in);
    EXPECT_EQ(KORLStrTrimSpace(s.data(), nullptr), static_cast<int>(std::strlen(c.out)));
    EXPECT_STREQ(s.c_str(), c.out);
}

TEST_P(TrimTable, OutEqualToTextIsInPlace)
{
    const TrimCase &c = GetParam();
    std::string s(c.in);
    EXPECT_EQ(KORLStrTrimSpace(s.data(), s.data()), static_cast<int>(std::strlen(c.out)));
    EXPECT_STREQ(s.c_str(), c.out);
}

TEST_P(TrimTable, IntoOtherBufferLeavesTextAlone)
{
    const TrimCase &c = GetParam();
    std::string s(c.in);
    char out[64];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(KORLStrTrimSpace(s.data(), out), static_cast<int>(std::strlen(c.out)));
    EXPECT_STREQ(out, c.out);
    EXPECT_EQ(s, c.in);
    // The byte after the terminator must still be 'Z', so no bytes beyond the result were written.
    EXPECT_EQ(out[std::strlen(c.out) + 1], 'Z');  // nothing written past the terminator
}

INSTANTIATE_TEST_SUITE_P(Cases, TrimTable, testing::ValuesIn(kTrimCases), korvtest::PrintedName());

TEST(KORLStrTrimSpace, NullTextFails)
{
    char out[8];
    EXPECT_EQ(KORLStrTrimSpace(nullptr, out), -1);
    EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
    EXPECT_STREQ(KORLErrFileGet(), "string_trim_space.cpp");
}

TEST(KORLStrTrimSpace, OutInsideTextPastFirstByteFails)
{
    char s[] = "  ab  ";
    // Offsets 1 to 6 cover every byte after the first, up to and including the terminator at
    // offset 6.
    for (size_t off = 1; off <= std::strlen("  ab  "); ++off) {
        KORLErrSet(0);
        EXPECT_EQ(KORLStrTrimSpace(s, s + off), -1) << "offset " << off;
        EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
        EXPECT_STREQ(s, "  ab  ");
    }
    // Just past the terminator is another buffer.
    char two[16] = "  ab  ";
    // two + 7 is just past the terminator at index 6, so it counts as a separate buffer.
    EXPECT_EQ(KORLStrTrimSpace(two, two + 7), 2);
    EXPECT_STREQ(two + 7, "ab");
    EXPECT_STREQ(two, "  ab  ");
}

TEST(KORLStrTrimSpace, OutOverlappingBeforeText)
{
    char buf[] = "xx  ab  ";
    // The output starts 2 bytes before the text, and copying forward over the overlap gives "ab".
    EXPECT_EQ(KORLStrTrimSpace(buf + 2, buf), 2);
    EXPECT_STREQ(buf, "ab");
}

}  // namespace
