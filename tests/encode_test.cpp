// CGI_encode and CGI_tolower, with decode(encode(x)) == x.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/cgi_test.h"

namespace {

using cgitest::show;

// CGI_encode's result as a string; the buffer is the caller's to free.
std::string encode(const std::string &text) {
    // The text goes over as a C string and ends at its first zero byte, so the tests here build
    // their texts from bytes 1 to 255 only.
    char *encoded = CGI_encode(text.c_str());
    if (encoded == nullptr) {
        // ADD_FAILURE records the failure without leaving the function; the return after it keeps
        // the null pointer away from the std::string constructor.
        ADD_FAILURE() << "CGI_encode returned null for " << show(text);
        return std::string();
    }
    std::string result(encoded);
    std::free(encoded);
    return result;
}

struct EncodeCase {
    const char *name;
    std::string text;
    std::string encoded;
};

void PrintTo(const EncodeCase &c, std::ostream *os) { *os << c.name; }

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, EncodesAsDocumented) {
    const EncodeCase &c = GetParam();
    EXPECT_EQ(show(encode(c.text)), show(c.encoded));
}

const EncodeCase encode_cases[] = {
    {"empty_gives_empty", "", ""},
    {"space_is_plus", "a b", "a+b"},
    {"plus_is_encoded", "a+b", "a%2bb"},
    {"separators_are_encoded", "x=1&y=2", "x%3d1%26y%3d2"},
    {"safe_characters_unchanged", "~/path_(1).txt", "~/path_(1).txt"},
    {"every_kept_punctuation", "!$()*,-./_`~", "!$()*,-./_`~"},
    {"letters_and_digits", "azAZ09", "azAZ09"},
    {"tab", "\t", "%09"},
    {"delete", "\x7f", "%7f"},
    {"utf8_e_acute", "\xc3\xa9", "%c3%a9"},
    {"byte_ff", "\xff", "%ff"},
    {"byte_01", "\x01", "%01"},
    {"every_reserved_character", "<>\"#%{}|\\^[]';?:@=&+",
     "%3c%3e%22%23%25%7b%7d%7c%5c%5e%5b%5d%27%3b%3f%3a%40%3d%26%2b"},
    {"line_ends", "a\r\nb", "a%0d%0ab"},
};

INSTANTIATE_TEST_SUITE_P(Encode, EncodeTest, ::testing::ValuesIn(encode_cases),
                         [](const ::testing::TestParamInfo<EncodeCase> &param_info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and hold only letters, digits and underscores.
                             return std::string(param_info.param.name);
                         });

// The encoding rule for one byte, written independently of the library.
std::string expected_encoding(unsigned char byte) {
    static const std::string reserved = "<>\"#%{}|\\^[]';?:@=&+";
    // The space has to be answered first: 0x20 lies outside the range tested next and would
    // otherwise come out as "%20".
    if (byte == ' ') return "+";
    if (byte > 0x20 && byte < 0x7F && reserved.find(static_cast<char>(byte)) == std::string::npos)
        return std::string(1, static_cast<char>(byte));
    static const char hex[] = "0123456789abcdef";
    // The high four bits pick the first digit and the low four the second: '+' is 0x2b, which
    // gives hex[2] and hex[11], so "%2b".
    return std::string{'%', hex[byte >> 4], hex[byte & 0x0F]};
}

TEST(EncodeMisc, EveryByteByItsRule) {
    // The counter is wider than a byte so that it can reach 256 and end the loop. Zero is left out
    // because it would make an empty text.
    for (unsigned byte = 1; byte < 256; ++byte) {
        const std::string text(1, static_cast<char>(byte));
        EXPECT_EQ(encode(text), expected_encoding(static_cast<unsigned char>(byte)))
            << "byte " << byte;
    }
}

TEST(EncodeMisc, EmptyTextIsANewBuffer) {
    const char empty[] = "";
    char *encoded = CGI_encode(empty);
    ASSERT_NE(encoded, nullptr);
    // The caller frees the result, so handing back the argument, here an array on the stack, would
    // be an error even though the text is the same.
    EXPECT_NE(encoded, empty);
    EXPECT_EQ(encoded[0], '\0');
    std::free(encoded);
}

// The output alphabet: letters, digits, "!$()*,-./_`~", '+' for a space, and
// '%' with two lower-case hex digits; at most three bytes per input byte.
::testing::AssertionResult well_formed(const std::string &text, const std::string &encoded) {
    static const std::string kept = "!$()*,-./_`~+";
    // The bound is reached when each byte is escaped: "\xc3\xa9" is two bytes and "%c3%a9" is six.
    if (encoded.size() > 3 * text.size())
        return ::testing::AssertionFailure() << show(encoded) << " is longer than 3 x input";
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const auto c = static_cast<unsigned char>(encoded[i]);
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum || kept.find(static_cast<char>(c)) != std::string::npos) continue;
        const auto lower_hex = [](char h) {
            return (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f');
        };
        // The length test comes first, so that the two digits are read only when both exist; a '%'
        // among the last two bytes is reported as stray. Adding 2 here and 1 in the loop header
        // steps over the whole escape.
        if (c == '%' && i + 2 < encoded.size() && lower_hex(encoded[i + 1]) &&
            lower_hex(encoded[i + 2])) {
            i += 2;
            continue;
        }
        return ::testing::AssertionFailure() << show(encoded) << " has a stray byte at " << i;
    }
    return ::testing::AssertionSuccess();
}

// decode(encode(x)) == x, and the result is well formed.
::testing::AssertionResult round_trips(const std::string &text) {
    char *encoded = CGI_encode(text.c_str());
    if (encoded == nullptr) return ::testing::AssertionFailure() << "null for " << show(text);
    // The form has to be checked before CGI_decode, which rewrites this same buffer in place. Both
    // verdicts are kept until the buffer is freed, so no failure leaks it.
    const ::testing::AssertionResult form = well_formed(text, encoded);
    CGI_decode(encoded);
    const std::string decoded(encoded);
    std::free(encoded);
    if (!form) return form;
    if (decoded != text)
        return ::testing::AssertionFailure() << show(text) << " came back as " << show(decoded);
    return ::testing::AssertionSuccess();
}

TEST(EncodeRoundTrip, EveryOneAndTwoByteText) {
    // This makes 255 texts of one byte and 255 x 255 of two, 65280 in all; ASSERT_TRUE stops at
    // the first that fails.
    for (unsigned a = 1; a < 256; ++a) {
        const std::string one(1, static_cast<char>(a));
        ASSERT_TRUE(round_trips(one));
        for (unsigned b = 1; b < 256; ++b) {
            ASSERT_TRUE(round_trips(one + static_cast<char>(b)));
        }
    }
}

TEST(EncodeRoundTrip, RandomTexts) {
    // The seed is fixed, so a failing text comes back on each run. It must not be zero, because
    // shifts and exclusive-ors would then give zero for ever.
    std::uint32_t state = 0x9E3779B9u;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int i = 0; i < 5000; ++i) {
        // Lengths run from 0 to 199, so empty texts occur too; the bytes are drawn from 1 to 255,
        // as a zero would cut the text short.
        std::string text(next() % 200, 'x');
        for (char &c : text) c = static_cast<char>(1 + next() % 255);
        ASSERT_TRUE(round_trips(text));
    }
}

// --- CGI_tolower ---

std::string lowered(const std::string &text) {
    cgitest::HeapText heap(text);
    CGI_tolower(heap.data());
    // The block also holds the terminator, which is cut off here.
    return heap.bytes().substr(0, text.size());
}

TEST(ToLower, NameValue) { EXPECT_EQ(lowered("Name=VALUE"), "name=value"); }

TEST(ToLower, EmptyStaysEmpty) { EXPECT_EQ(lowered(""), ""); }

TEST(ToLower, DefaultLocaleMapsOnlyAsciiLetters) {
    for (unsigned byte = 1; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const unsigned expected = (byte >= 'A' && byte <= 'Z') ? byte + 32 : byte;
        // The 'A' behind the byte shows that the conversion goes on after it, whatever the byte
        // was.
        EXPECT_EQ(show(lowered(std::string(1, c) + "A")),
                  show(std::string(1, static_cast<char>(expected)) + "a"))
            << "byte " << byte;
    }
}

TEST(ToLower, ByteFFUnchanged) { EXPECT_EQ(lowered("\xff\xffX\xff"), "\xff\xffx\xff"); }

// In any locale the byte 0xFF, EOF as a signed char, stays as it is.
TEST(ToLower, ByteFFUnchangedInUtf8Locale) {
    const char *previous = std::setlocale(LC_CTYPE, nullptr);
    // The name is copied because a later setlocale call may overwrite the string that the query
    // returned.
    const std::string saved = previous == nullptr ? "C" : previous;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    const std::string result = lowered("\xffQ\xc3\x89");
    // The locale belongs to the whole process, so it is put back before the check, and later tests
    // run in the one they expect.
    std::setlocale(LC_CTYPE, saved.c_str());
    // Only the first two bytes are compared; what the locale makes of the two bytes after them is
    // left open.
    EXPECT_EQ(show(result.substr(0, 2)), show(std::string("\xffq")));
}

}  // namespace
