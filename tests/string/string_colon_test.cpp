/*
 * Tests KORLStrEncodeColon and KORLStrDecodeColon, which escape ':' as ";," and ';' as ";;" so
 * that an encoded text holds no colon, and then undo that escaping. A table of plain and encoded
 * pairs drives a round-trip test and an exact-capacity test through gtest value parameterisation.
 * Separate tests cover every byte value, partial output on a short buffer, zero or negative
 * capacity, stray escapes on decode, the decoder's capacity rule and bad parameters. A failing
 * call returns -1 and records a code read back with KORLErrGet, while KORLErrFileGet names the
 * source file that recorded it.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "case_label.h"
#include "korv/error.h"
#include "korv/string.h"

namespace {

// One table row. Both strings are NUL-terminated, so no row can contain a zero byte.
struct ColonCase {
    const char *plain;
    const char *encoded;
};

// The case name comes from the plain text alone, so two rows with the same plain text would
// collide.
void PrintTo(const ColonCase &c, std::ostream *os)
{
    *os << korvtest::label(c.plain);
}

// Example: "a:b;c" becomes "a;,b;;c", because each ':' turns into ";," and each ';' turns into
// ";;" while other bytes are copied. The row for ";," shows that input which already looks like an
// escape is escaped again, and the last row shows that bytes above 0x7F pass through unchanged.
const ColonCase kColonCases[] = {
    {"a:b;c", "a;,b;;c"},
    {"", ""},
    {"plain text", "plain text"},
    {":", ";,"},
    {";", ";;"},
    {"::;;", ";,;,;;;;"},
    {";,", ";;,"},
    {"\xC3\xA9:\xFF", "\xC3\xA9;,\xFF"},
};

class ColonTable : public testing::TestWithParam<ColonCase> {};

TEST_P(ColonTable, EncodeAndDecode)
{
    const ColonCase &c = GetParam();
    // 64 bytes is more than any row needs; the longest encoded row is 8 bytes.
    char enc[64];
    char dec[64];
    // The return value is the encoded length without the terminator.
    EXPECT_EQ(KORLStrEncodeColon(c.plain, enc, sizeof enc), static_cast<int>(std::strlen(c.encoded)));
    EXPECT_STREQ(enc, c.encoded);
    EXPECT_EQ(KORLStrDecodeColon(enc, dec, sizeof dec), static_cast<int>(std::strlen(c.plain)));
    EXPECT_STREQ(dec, c.plain);
}

// The exact capacity fits; one byte less fails.
TEST_P(ColonTable, EncodeExactCapacity)
{
    const ColonCase &c = GetParam();
    // need counts the terminator. For "a:b;c" it is 7 + 1 = 8.
    const int need = static_cast<int>(std::strlen(c.encoded)) + 1;
    char enc[64];
    EXPECT_EQ(KORLStrEncodeColon(c.plain, enc, need), need - 1);
    EXPECT_STREQ(enc, c.encoded);
    // One byte short leaves no room for the terminator, so the call fails even though the text
    // itself fits. For the empty row this means a capacity of 0.
    EXPECT_EQ(KORLStrEncodeColon(c.plain, enc, need - 1), -1);
    EXPECT_EQ(KORLErrGet(), KORL_ERR_BUF_SMALL);
}

INSTANTIATE_TEST_SUITE_P(Cases, ColonTable, testing::ValuesIn(kColonCases), korvtest::PrintedName());

TEST(KORLStrEncodeColon, EveryByteRoundTrips)
{
    std::string all;
    // The loop starts at 1 because a zero byte would end the C string early.
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    char enc[600];
    char dec[600];
    // 600 is far above 257 + 1, so capacity plays no part in this test.
    ASSERT_EQ(KORLStrEncodeColon(all.c_str(), enc, sizeof enc), 257);  // ':' and ';' take two
    ASSERT_EQ(KORLStrDecodeColon(enc, dec, sizeof dec), 255);
    EXPECT_EQ(std::string(dec), all);
}

// A text that does not fit leaves the bytes that did, terminated, and nothing past cap. Each byte
// is checked as it is written, so the first byte of an escape may be kept without the second.
TEST(KORLStrEncodeColon, TooSmallBufferTerminatesWhatFitted)
{
    // Trace for "a:b" with cap 3: 'a' goes to index 0 and ';' to index 1, but ',' would need index
    // 2, which the terminator must take. The call therefore keeps "a;" and returns -1.
    const struct {
        const char *in;
        int cap;
        const char *kept;
    } cases[] = {
        {"a:b", 2, "a"},
        {"a:b", 3, "a;"},
        {"a:b", 4, "a;,"},
        {"abc", 1, ""},
        {"abc", 3, "ab"},
        {";", 2, ";"},
        {"x;;", 4, "x;;"},
    };
    for (const auto &c : cases) {
        char out[16];
        // The 'Z' fill makes any byte written at or past cap visible.
        std::memset(out, 'Z', sizeof out);
        // The error is cleared so that the code checked next can only come from this call.
        KORLErrSet(0);
        EXPECT_EQ(KORLStrEncodeColon(c.in, out, c.cap), -1) << c.in << " cap " << c.cap;
        EXPECT_EQ(KORLErrGet(), KORL_ERR_BUF_SMALL);
        EXPECT_STREQ(KORLErrFileGet(), "string_encode_colon.cpp");
        EXPECT_STREQ(out, c.kept);
        for (int i = c.cap; i < 16; ++i)
            ASSERT_EQ(out[i], 'Z') << c.in << ": byte " << i << " past the capacity";
    }
}

// A capacity of 0 leaves no room even for the terminator, so nothing may be written.
TEST(KORLStrEncodeColon, NoCapacityWritesNothing)
{
    char out[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(KORLStrEncodeColon("", out, 0), -1);
    EXPECT_EQ(KORLErrGet(), KORL_ERR_BUF_SMALL);
    EXPECT_EQ(out[0], 'Z');
    // A negative capacity is refused the same way as 0, again without writing.
    EXPECT_EQ(KORLStrEncodeColon("a", out, -5), -1);
    EXPECT_EQ(out[0], 'Z');
}

// A ';' followed by something other than ',' or ';', or at the end of the input, stops decoding.
// The call then returns the length decoded so far, not -1. For ";,b;q;," the result is ":b", even
// though a valid ";," follows the ";q".
TEST(KORLStrDecodeColon, StrayEscapeEndsText)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"a;xb", "a"},
        {"ab;", "ab"},
        {";", ""},
        {";;;,", ";:"},
        {"a;,;", "a:"},
        {";,b;q;,", ":b"},
    };
    for (const auto &c : cases) {
        char out[16];
        EXPECT_EQ(KORLStrDecodeColon(c.in, out, sizeof out), static_cast<int>(std::strlen(c.out))) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

// The decoder wants room for the worst case, strlen(input) + 1, before it decodes anything. A
// capacity of 4 therefore fails for the 4-byte "a;,b", and 5 succeeds.
TEST(KORLStrDecodeColon, CapacityIsInputLength)
{
    char out[8];
    // "a;,b" decodes to three bytes, but the test is on the input's length.
    EXPECT_EQ(KORLStrDecodeColon("a;,b", out, 4), -1);
    EXPECT_EQ(KORLErrGet(), KORL_ERR_BUF_SMALL);
    EXPECT_STREQ(KORLErrFileGet(), "string_decode_colon.cpp");
    EXPECT_EQ(KORLStrDecodeColon("a;,b", out, 5), 3);
    EXPECT_STREQ(out, "a:b");
}

TEST(ColonEscaping, BadParameters)
{
    // buf is checked after every call to show that a refused call left it as it was.
    char buf[16] = "a:b";
    using Fn = int (*)(const char *, char *, int);
    const struct {
        Fn fn;
        const char *file;
    } fns[] = {{KORLStrEncodeColon, "string_encode_colon.cpp"}, {KORLStrDecodeColon, "string_decode_colon.cpp"}};
    for (const auto &f : fns) {
        char out[16];
        KORLErrSet(0);
        // A null input, a null output and an output equal to the input are each refused with
        // KORL_ERR_BAD_PARAM. Encoding in place is therefore not allowed.
        EXPECT_EQ(f.fn(nullptr, out, sizeof out), -1);
        EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
        KORLErrSet(0);
        EXPECT_EQ(f.fn(buf, nullptr, sizeof out), -1);
        EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
        KORLErrSet(0);
        EXPECT_EQ(f.fn(buf, buf, sizeof buf), -1);
        EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
        // Only the last call, the one with the same buffer for input and output, has its file name
        // checked.
        EXPECT_STREQ(KORLErrFileGet(), f.file);
        EXPECT_STREQ(buf, "a:b");
    }
}

}  // namespace
