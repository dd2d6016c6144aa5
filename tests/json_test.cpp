// The JSON writers byte for byte: escapes, every byte value, ill-formed
// UTF-8 and the parameter table. tests/json/ checks the same outputs with a
// real JSON parser.
#include <string>

#include "support/cgi_test.h"

namespace {

using cgitest::capture_output;
using cgitest::Output;
using cgitest::show;

// Returns everything CGI_json_string writes for text, the enclosing quotes included. The call gets
// a pointer and no length, so a text with a NUL byte inside would be cut short there.
std::string json_of(const std::string &text) {
    cgitest::HeapText heap(text);
    const Output output = capture_output([&] { CGI_json_string(heap.data()); });
    // Long outputs fill stdio's buffer, which then writes on its own.
    if (output.all.size() < 4096) {
        EXPECT_TRUE(output.at_return.empty()) << "flushed on its own";
    }
    return output.all;
}

// The name becomes the last part of the test name, so it must be unique in the table and use only
// letters, digits and underscores. The expected output in written includes the enclosing quotes.
struct JsonCase {
    const char *name;
    std::string text;
    std::string written;
};

// GoogleTest finds this overload by argument lookup; without it, a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const JsonCase &c, std::ostream *os) { *os << c.name; }

class JsonStringTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonStringTest, WritesValidJson) {
    const JsonCase &c = GetParam();
    EXPECT_EQ(show(json_of(c.text)), show(c.written));
}

// U+FFFD in UTF-8. It must stay above json_cases, whose initialisers read it: within one source
// file such objects are initialised in the order they are defined.
const std::string replacement = "\xef\xbf\xbd";

// The same text, long enough for the block path, at every offset.
std::string repeated(const std::string &text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

// The ill-formed cases fix how many replacements are written. A sequence that is right so far but
// cut short counts once: e2 82 before z gives one. Bytes that cannot continue what precedes them
// count singly: 80 may not follow e0, so e0 80 af gives three. Where a letter follows a hex escape
// it is z, since a letter from a to f would be read as part of the escape. The long cases write
// more than 4096 bytes, so json_of skips its flush check for them.
const JsonCase json_cases[] = {
    {"empty", "", "\"\""},
    {"plain", "Hello, world", "\"Hello, world\""},
    {"short_escapes", "\"\\\b\f\n\r\t", "\"\\\"\\\\\\b\\f\\n\\r\\t\""},
    {"other_controls", "\x01\x1f\x0b", "\"\\u0001\\u001f\\u000b\""},
    {"delete_and_slash_as_is", "\x7f/", "\"\x7f/\""},
    {"html_significant", "</script><!--&", "\"\\u003c/script\\u003e\\u003c!--\\u0026\""},
    {"utf8_two_three_four_bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
     "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
    {"line_and_paragraph_separators", "a\xe2\x80\xa8z\xe2\x80\xa9", "\"a\\u2028z\\u2029\""},
    {"near_separators_kept", "\xe2\x80\xa7\xe2\x80\xaa", "\"\xe2\x80\xa7\xe2\x80\xaa\""},
    {"lone_continuation", "a\x80z", "\"a" + replacement + "z\""},
    {"two_continuations_two_replacements", "\x80\xbf", "\"" + replacement + replacement + "\""},
    {"invalid_leads", "\xc0\xc1\xf5\xff", "\"" + repeated(replacement, 4) + "\""},
    {"overlong_two_bytes", "\xc0\xaf", "\"" + replacement + replacement + "\""},
    {"overlong_three_bytes", "\xe0\x80\xaf", "\"" + repeated(replacement, 3) + "\""},
    {"surrogate", "\xed\xa0\x80", "\"" + repeated(replacement, 3) + "\""},
    {"beyond_u10ffff", "\xf4\x90\x80\x80", "\"" + repeated(replacement, 4) + "\""},
    {"truncated_three_is_one", "\xe2\x82z", "\"" + replacement + "z\""},
    {"truncated_four_is_one", "\xf0\x9f\x98z", "\"" + replacement + "z\""},
    {"truncated_at_end", "a\xf0\x9f\x98", "\"a" + replacement + "\""},
    {"lead_then_lead", "\xc3\xc3\xa9", "\"" + replacement + "\xc3\xa9\""},
    {"highest_code_point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
    {"long_plain", std::string(5000, 'p'), "\"" + std::string(5000, 'p') + "\""},
    {"long_mixed", repeated("abcdefghijklmnopq<\xc3\xa9\x80\n", 300),
     "\"" + repeated("abcdefghijklmnopq\\u003c\xc3\xa9" + replacement + "\\n", 300) + "\""},
    {"long_escapes_only", std::string(3000, '\x01'), "\"" + repeated("\\u0001", 3000) + "\""},
};

// The last argument names each test after its case instead of its index, as in
// Json/JsonStringTest.WritesValidJson/surrogate.
INSTANTIATE_TEST_SUITE_P(Json, JsonStringTest, ::testing::ValuesIn(json_cases),
                         [](const ::testing::TestParamInfo<JsonCase> &param_info) {
                             return std::string(param_info.param.name);
                         });

// Every byte value alone and inside a block-sized text: nothing but the
// documented escapes and replacements.
TEST(JsonString, EveryByteValue) {
    // Starts at 1 because a zero byte would end the text.
    for (int byte = 1; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        std::string expected;
        if (byte >= 0x80) {
            expected = replacement;  // no byte alone above 0x7f is UTF-8
        } else if (byte == '"' || byte == '\\') {
            expected = "\\" + one;
        } else if (byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' || byte == '\t') {
            // The position in the second string selects the letter in the first, so both must keep
            // the same order: a line feed is at 2, which gives n.
            expected = std::string("\\") + "bfnrt"[std::string("\b\f\n\r\t").find(one)];
        } else if (byte < 0x20 || byte == '<' || byte == '>' || byte == '&') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
            expected = escape;
        } else {
            expected = one;
        }
        EXPECT_EQ(show(json_of(one)), show("\"" + expected + "\"")) << "byte " << byte;
        // Puts the byte at index 20 of a 41-byte text. The x after it continues no UTF-8 sequence,
        // so a lead byte still yields exactly one replacement.
        const std::string padding(20, 'x');
        EXPECT_EQ(show(json_of(padding + one + padding)),
                  show("\"" + padding + expected + padding + "\""))
            << "byte " << byte << " in a block";
    }
}

TEST(JsonString, NullWritesNull) {
    // A null pointer gives the bare word null, which keeps it apart from the empty text, written
    // as two quotes.
    const Output output = capture_output([] { CGI_json_string(nullptr); });
    EXPECT_EQ(show(output.all), show(std::string("null")));
}

class JsonFormTest : public cgitest::CgiTest {};

TEST_F(JsonFormTest, WritesTheTableAsOneArray) {
    // Covers a repeated name, which stays as two entries in query order, a name without an equals
    // sign, whose value is null, an empty name, and an empty value, which is an empty string and
    // not null. The query has to be set before CGI_save_env builds the table from it.
    CGI_set_query("a=1&b=%3Cx%3E&a=2&flag&=empty+name&c=");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    const Output output = capture_output([] { CGI_json_form(); });
    EXPECT_EQ(show(output.all), show(std::string("[{\"name\":\"a\",\"value\":\"1\"},"
                                                 "{\"name\":\"b\",\"value\":\"\\u003cx\\u003e\"},"
                                                 "{\"name\":\"a\",\"value\":\"2\"},"
                                                 "{\"name\":\"flag\",\"value\":null},"
                                                 "{\"name\":\"\",\"value\":\"empty name\"},"
                                                 "{\"name\":\"c\",\"value\":\"\"}]")));
    // CGI_json_form leaves its output in the stdio buffer, so nothing may have reached the
    // descriptor when it returns.
    EXPECT_EQ(show(output.at_return), show(std::string())) << "flushed on its own";
}

// No CGI_save_env comes first, so this is the output when no table has been built: still an array,
// not null.
TEST_F(JsonFormTest, EmptyTableIsAnEmptyArray) {
    const Output output = capture_output([] { CGI_json_form(); });
    EXPECT_EQ(show(output.all), show(std::string("[]")));
}

}  // namespace
