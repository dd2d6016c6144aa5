// CGI_decode, by its documented cases and by equivalence with the literal
// byte-by-byte algorithm built on the platform's own sscanf("%2x").
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/cgi_test.h"

namespace {

using cgitest::show;

struct DecodeCase {
    const char *name;
    std::string text;
    std::string decoded;  // may hold zero bytes written by "%00"
};

void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, DecodesAsDocumented) {
    const DecodeCase &c = GetParam();
    cgitest::HeapText text(c.text);
    CGI_decode(text.data());
    // Compare what was written, terminator included; bytes behind it are
    // whatever the shifting left there.
    EXPECT_EQ(show(text.bytes().substr(0, c.decoded.size() + 1)), show(c.decoded + '\0'));
}

const DecodeCase decode_cases[] = {
    {"empty_stays_empty", "", ""},
    {"plain_text_unchanged", "hello, world!", "hello, world!"},
    {"plus_is_space", "a+b", "a b"},
    {"plus_only", "+++", "   "},
    {"percent_41", "%41", "A"},
    {"lower_hex", "%7e", "~"},
    {"upper_hex", "%7E", "~"},
    {"encoded_plus_stays_plus", "%2B", "+"},
    {"invalid_hex_gives_question_mark", "%zz", "?"},
    {"double_percent", "%%41", "?1"},
    {"one_digit_converts_and_consumes_two", "%4g", "\x04"},
    {"minus_sign_counts_toward_width", "%-1", "\xff"},
    {"plus_sign_counts_toward_width", "%+1", "\x01"},
    {"minus_f", "%-f", "\xf1"},
    {"space_is_skipped_digits_reread", "% 41", "A1"},
    {"tab_is_skipped", "%\t7e", "~e"},
    {"many_spaces_skipped", "%    41", "A  41"},
    {"line_feed_and_carriage_return_skipped", "%\n\r41x", "A41x"},
    {"vertical_tab_form_feed_skipped", "%\v\f4",
     "\x04"
     "4"},
    {"sign_then_space_fails", "%- 1", "?1"},
    {"space_then_sign", "% -1",
     "\xff"
     "1"},
    {"space_only_fails", "%  ", "?"},
    {"sign_only_fails", "%-g", "?"},
    {"lone_percent", "%", "%"},
    {"percent_one_digit_at_end", "%4", "%4"},
    {"percent_at_end", "a%", "a%"},
    {"hundred_percent", "100%", "100%"},
    {"percent_before_plus_at_end", "a%+", "a% "},
    {"percent_zero_zero_writes_zero_byte", "a%00b", std::string("a\0b", 3)},
    {"percent_zero_zero_at_start", "%00%41", std::string("\0A", 2)},
    {"high_bytes", "%ff%80%C3%a9", "\xff\x80\xc3\xa9"},
    {"high_bytes_pass", "\xff\x80", "\xff\x80"},
    {"mixed", "a%20b+c%2Bd%3D%26", "a b c+d=&"},
    {"consecutive_conversions", "%41%42%43", "ABC"},
    {"conversion_consumes_percent", "%4%41",
     "\x04"
     "41"},
    // Decision: a "0x" field gives '?' whatever the C library would do.
    {"zero_x_gives_question_mark", "%0x41", "?41"},
    {"zero_upper_x_gives_question_mark", "%0X", "?"},
    {"space_zero_x_gives_question_mark", "% 0x1", "?x1"},
    {"sign_zero_x_is_plain_zero", "%+0x", std::string("\0x", 2)},
    {"zero_then_digit", "%0a", "\n"},
};

INSTANTIATE_TEST_SUITE_P(Decode, DecodeTest, ::testing::ValuesIn(decode_cases),
                         [](const ::testing::TestParamInfo<DecodeCase> &param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(DecodeMisc, NullIsAccepted) { CGI_decode(nullptr); }

// --- Equivalence with the literal algorithm ---

bool is_c_space(unsigned char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

// The "0x" field, on which scanf implementations differ and the library
// answers with '?'.
bool is_zero_x_field(const char *field) {
    while (is_c_space(static_cast<unsigned char>(*field))) ++field;
    return field[0] == '0' && (field[1] == 'x' || field[1] == 'X');
}

// The literal algorithm step by step, in place, with the platform's sscanf.
// Returns false when the text holds a "0x" field, which is left out.
bool reference_decode(char *s) {
    std::size_t r = 0;
    std::size_t w = 0;
    while (s[r] != '\0') {
        if (s[r] == '+') {
            s[w] = ' ';
        } else if (s[r] == '%') {
            if (s[r + 1] == '\0' || s[r + 2] == '\0') {
                s[w] = '%';
            } else {
                if (is_zero_x_field(s + r + 1)) return false;
                unsigned number = 0;
                if (std::sscanf(s + r + 1, "%2x", &number) == 1) {
                    s[w] = static_cast<char>(number & 0xFFu);
                } else {
                    s[w] = '?';
                }
                r += 2;
            }
        } else {
            s[w] = s[r];
        }
        ++r;
        ++w;
    }
    s[w] = '\0';
    return true;
}

// Hex digits of both cases, signs, 'x' and 'X', every C white-space byte,
// '%', '+', a zero byte and a few others.
const std::string alphabet =
    std::string("0123456789abcdefABCDEF+-xX \t\n\v\f\r%") + std::string(1, '\0') + "gG=&.\x80\xff";

struct Tally {
    long compared = 0;
    long excluded = 0;
    long mismatches = 0;
};

// Decodes `text` both ways in exact-size heap copies and compares the whole
// blocks, so that the bytes behind the terminator must agree too.
void compare_with_reference(const std::string &text, Tally &tally) {
    cgitest::HeapText expected(text);
    if (!reference_decode(expected.data())) {
        ++tally.excluded;
        return;
    }
    ++tally.compared;
    cgitest::HeapText actual(text);
    CGI_decode(actual.data());
    if (actual.bytes() != expected.bytes()) {
        if (++tally.mismatches <= 20) {
            ADD_FAILURE() << "decoding " << show(text) << ": library " << show(actual.bytes())
                          << ", sscanf reference " << show(expected.bytes());
        }
    }
}

TEST(DecodeEquivalence, EveryShortTextMatchesSscanf) {
    Tally tally;
    std::vector<std::string> texts = {""};
    for (const char a : alphabet) {
        texts.emplace_back(1, a);
        for (const char b : alphabet) {
            texts.push_back(std::string(1, a) + b);
            for (const char c : alphabet) texts.push_back(std::string(1, a) + b + c);
        }
    }
    for (const std::string &t : texts) {
        // On its own, after a '%', in context, twice, and after white space
        // that the conversion skips.
        compare_with_reference(t, tally);
        compare_with_reference("%" + t, tally);
        compare_with_reference("a%" + t + "9", tally);
        compare_with_reference("%" + t + "%" + t, tally);
        compare_with_reference("%  " + t, tally);
        compare_with_reference(t + "%", tally);
    }
    EXPECT_EQ(tally.mismatches, 0);
    // The "0x" exclusion must stay the small exception it is meant to be.
    EXPECT_LT(tally.excluded * 20, tally.compared);
    std::printf(
        "[decode] %ld texts compared with sscanf(\"%%2x\"), %ld with a \"0x\" field left out\n",
        tally.compared, tally.excluded);
}

// A small fixed-seed generator, the same on every platform.
class Random {
   public:
    explicit Random(std::uint32_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::size_t below(std::size_t bound) { return next() % bound; }

   private:
    std::uint32_t state_;
};

TEST(DecodeEquivalence, RandomLongerTextsMatchSscanf) {
    Tally tally;
    Random random(20240229u);
    for (int i = 0; i < 6000; ++i) {
        const std::size_t length = 4 + random.below(60);
        std::string text;
        for (std::size_t j = 0; j < length; ++j) {
            // About every third byte a '%', so that conversions meet each other.
            text += random.below(3) == 0 ? '%' : alphabet[random.below(alphabet.size())];
        }
        compare_with_reference(text, tally);
    }
    EXPECT_EQ(tally.mismatches, 0);
    EXPECT_GT(tally.compared, 3000);
    std::printf("[decode] %ld random texts compared, %ld with a \"0x\" field left out\n",
                tally.compared, tally.excluded);
}

// A million escapes in a row, through the bulk path and its tail handling;
// that the time stays linear is measured by the benchmarks.
TEST(DecodeMisc, LongRunOfEscapesDecodesWhole) {
    std::string text;
    for (int i = 0; i < 1 << 20; ++i) text += "%41";
    cgitest::HeapText heap(text);
    CGI_decode(heap.data());
    EXPECT_EQ(std::strlen(heap.data()), std::size_t{1} << 20);
    EXPECT_EQ(std::string(heap.data()), std::string(std::size_t{1} << 20, 'A'));
}

}  // namespace
