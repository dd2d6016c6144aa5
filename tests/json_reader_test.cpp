// JSON request bodies: which bodies are JSON, the strict grammar (a table of
// documents taken and refused), the limits at and past their bounds, JSON
// Pointer lookups, the typed getters, the member walk, the echo, the query's
// fields beside the document, and the document's release.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "support/cgi_test.h"

namespace {

constexpr const char *json = "application/json";

class JsonReaderTest : public cgitest::CgiTest {
   protected:
    // The getters take no handle, so the document lives in the library's own state. It is released
    // here, ahead of the base class's TearDown, and this also runs when an ASSERT has ended a test
    // early, so no document passes from one test to the next.
    void TearDown() override {
        CGI_cleanup();
        cgitest::CgiTest::TearDown();
    }
};

// CGI_save_form on a POST of `body` with the type `type`.
int post(const std::string &body, const char *type = json) {
    // Everything CGI_save_form reads must be in place before it is called. QUERY_STRING is left as
    // the test has set it, so a test that wants query fields sets them before calling post.
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_env("CONTENT_TYPE", type);
    // The length is the count of bytes in the std::string, not what strlen would find, so a body
    // holding a zero byte is announced and sent in full.
    cgitest::set_env("CONTENT_LENGTH", std::to_string(body.size()).c_str());
    cgitest::set_stdin(body);
    return CGI_save_form();
}

std::string repeated(const std::string &text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// `depth` arrays, one inside the other, around a 0.
std::string nested(std::size_t depth) { return repeated("[", depth) + "0" + repeated("]", depth); }

// An object of `count` members "k0", "k1", ..., and a last one named `last`
// when it is given: large enough for the hash table's duplicate check.
std::string object_of(int count, const char *last = nullptr) {
    // Each member is written with a comma after it, and the last comma is then overwritten by the
    // closing brace: object_of(2) gives {"k0":0,"k1":1}. At least one member is needed, or the
    // opening brace itself would be overwritten.
    std::string text = "{";
    for (int i = 0; i < count; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    if (last != nullptr) text += std::string("\"") + last + "\":0,";
    text.back() = '}';
    return text;
}

// --- The grammar: every document is taken whole or refused whole ---

struct DocumentCase {
    const char *name;
    // A std::string rather than a C string, because some bodies hold zero bytes.
    std::string body;
    int want;  // CGI_OK or CGI_ERR_MALFORMED
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be printed as the raw bytes of the struct instead of its
// name.
void PrintTo(const DocumentCase &c, std::ostream *os) { *os << c.name; }

class JsonDocumentTest : public JsonReaderTest,
                         public ::testing::WithParamInterface<DocumentCase> {};

// Runs each body through the same checks in both outcomes. A taken document leaves the query's
// field in the table, and a refused one leaves neither a document nor a usable form.
TEST_P(JsonDocumentTest, IsTakenOrRefusedWhole) {
    const DocumentCase &c = GetParam();
    // The query holds a valid field so that the two outcomes differ: it must survive beside a good
    // document, while a bad body fails the whole request even though the query itself is fine.
    cgitest::set_env("QUERY_STRING", "q=1");
    ASSERT_EQ(post(c.body), c.want) << cgitest::show(c.body);
    // The whole body must have been consumed either way, so a parse error in the first byte may
    // not stop the reading of the rest.
    EXPECT_EQ(cgitest::stdin_offset(), static_cast<long>(c.body.size()));
    if (c.want == CGI_OK) {
        // The empty pointer names the whole document, and -1 means there is none. The top value's
        // type varies from case to case, so only -1 is ruled out.
        EXPECT_NE(CGI_json_type(""), -1);
        cgitest::expect_table({{"q", "1"}});
    } else {
        EXPECT_EQ(CGI_json_type(""), -1);
        cgitest::expect_refused();
    }
}

constexpr int bad = CGI_ERR_MALFORMED;

INSTANTIATE_TEST_SUITE_P(
    Json, JsonDocumentTest,
    ::testing::Values(
        // Any value at the top, white space around it.
        DocumentCase{"object", R"({"a":1,"b":[true,false,null]})", CGI_OK},
        DocumentCase{"array", "[1,\"x\",{},[]]", CGI_OK},
        DocumentCase{"string_at_top", R"("text")", CGI_OK},
        DocumentCase{"number_at_top", "-12.5e+3", CGI_OK},
        DocumentCase{"literal_at_top", "null", CGI_OK},
        DocumentCase{"white_space_around", " \t\r\n{ \"a\" : [ 1 , 2 ] }\n ", CGI_OK},
        DocumentCase{"empty_containers", "[[],{},[{}]]", CGI_OK},
        DocumentCase{"numbers", "[0,-0,1,10,0.5,-1.25,1e9,1E+9,1e-9,2.5E-0]", CGI_OK},
        DocumentCase{"big_numbers_kept", "[9223372036854775808,1e400,-1e-400]", CGI_OK},
        DocumentCase{"escapes", R"(["\"\\\/\b\f\n\r\t","\u00e9\u20AC"])", CGI_OK},
        DocumentCase{"surrogate_pair", R"("\ud83d\ude00")", CGI_OK},
        DocumentCase{"utf8", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"", CGI_OK},
        DocumentCase{"escaped_zero", R"("a\u0000b")", CGI_OK},
        DocumentCase{"names_differing_after_decoding", R"({"a":1,"\u0062":2,"A":3})", CGI_OK},
        DocumentCase{"same_name_in_two_objects", R"([{"a":1},{"a":2}])", CGI_OK},
        DocumentCase{"many_members", object_of(100), CGI_OK},
        DocumentCase{"long_string", "\"" + repeated("0123456789abcdef", 100) + "\"", CGI_OK},
        // The grammar refused.
        DocumentCase{"white_space_only", " \n\t ", bad},
        DocumentCase{"trailing_garbage", "{}x", bad}, DocumentCase{"two_values", "1 2", bad},
        DocumentCase{"trailing_comma_array", "[1,]", bad},
        DocumentCase{"trailing_comma_object", R"({"a":1,})", bad},
        DocumentCase{"leading_comma", "[,1]", bad}, DocumentCase{"empty_member", "{,}", bad},
        DocumentCase{"unclosed_array", "[1,2", bad},
        DocumentCase{"unclosed_object", R"({"a":1)", bad},
        DocumentCase{"unclosed_string", R"("abc)", bad},
        DocumentCase{"mismatched_brackets", "[1}", bad}, DocumentCase{"extra_bracket", "[1]]", bad},
        DocumentCase{"name_not_a_string", "{a:1}", bad},
        DocumentCase{"no_colon", R"({"a" 1})", bad}, DocumentCase{"no_value", R"({"a":})", bad},
        DocumentCase{"single_quotes", "['a']", bad}, DocumentCase{"leading_zero", "01", bad},
        DocumentCase{"leading_plus", "+1", bad}, DocumentCase{"lone_minus", "-", bad},
        DocumentCase{"bare_fraction", ".5", bad},
        DocumentCase{"fraction_without_digits", "1.", bad},
        DocumentCase{"exponent_without_digits", "1e+", bad},
        DocumentCase{"hex_number", "0x10", bad}, DocumentCase{"infinity", "Infinity", bad},
        DocumentCase{"truncated_literal", "tru", bad},
        DocumentCase{"literal_in_capitals", "True", bad},
        DocumentCase{"literal_run_on", "truex", bad},
        DocumentCase{"control_byte_in_string", "\"a\tb\"", bad},
        DocumentCase{"zero_byte_in_string", std::string("\"a\0b\"", 5), bad},
        DocumentCase{"zero_byte_after", std::string("{}\0", 3), bad},
        DocumentCase{"unknown_escape", R"("\x41")", bad},
        DocumentCase{"short_unicode_escape", R"("\u12")", bad},
        DocumentCase{"lone_high_surrogate", R"("\ud800")", bad},
        DocumentCase{"lone_low_surrogate", R"("\udc00")", bad},
        DocumentCase{"high_then_other_escape", R"("\ud800\u0041")", bad},
        DocumentCase{"two_high_surrogates", R"("\ud800\ud800")", bad},
        DocumentCase{"overlong_slash", "\"\xC0\xAF\"", bad},
        DocumentCase{"overlong_three_bytes", "\"\xE0\x80\xAF\"", bad},
        DocumentCase{"overlong_four_bytes", "\"\xF0\x80\x80\xAF\"", bad},
        DocumentCase{"encoded_surrogate", "\"\xED\xA0\x80\"", bad},
        DocumentCase{"past_10ffff", "\"\xF4\x90\x80\x80\"", bad},
        DocumentCase{"lone_continuation", "\"\x80\"", bad},
        DocumentCase{"truncated_sequence", "\"\xE2\x82\"", bad},
        DocumentCase{"latin1_byte", "\"\xE9\"", bad},
        DocumentCase{"byte_past_ascii_outside_strings", "[1,\xC3\xA9]", bad},
        DocumentCase{"bom", "\xEF\xBB\xBF{}", bad},
        DocumentCase{"duplicate_names", R"({"a":1,"a":2})", bad},
        DocumentCase{"duplicate_after_decoding", R"({"a":1,"\u0061":2})", bad},
        DocumentCase{"duplicate_by_escape_and_utf8", "{\"\\u00e9\":1,\"\xC3\xA9\":2}", bad},
        DocumentCase{"duplicate_inner", R"({"x":{"b":1,"c":2,"b":3}})", bad},
        DocumentCase{"duplicate_in_many_members", object_of(100, "k57"), bad},
        DocumentCase{"duplicate_escaped_in_many_members", object_of(100, "\\u006b42"), bad},
        DocumentCase{"comment", "[1 /* one */]", bad}));

// An empty body is no JSON text and no length the intake reads.
TEST_F(JsonReaderTest, AnEmptyBodyHasNoLength) {
    EXPECT_EQ(post(""), CGI_ERR_LENGTH);
    EXPECT_EQ(CGI_json_type(""), -1);
}

// --- Limits: each at its bound passes, one past it is refused, named ---

struct LimitCase {
    const char *name;
    // A CGI_LIMIT_ constant, both the limit to set and the one CGI_exceeded_limit must report
    // afterwards.
    int limit;
    std::uint64_t value;  // the bound the body just meets
    std::string body;
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class JsonLimitTest : public JsonReaderTest, public ::testing::WithParamInterface<LimitCase> {};

// Posts one body twice, with the limit at its exact need and then one lower. The body {"a":1} has
// 7 bytes, so it passes a text limit of 7 and fails at 6. A check that is off by one in either
// direction fails one of the two rounds.
TEST_P(JsonLimitTest, HoldsAtItsBound) {
    const LimitCase &c = GetParam();
    CGI_set_limit(c.limit, c.value);
    EXPECT_EQ(post(c.body), CGI_OK);
    // The expected type is told from the first byte, so a body added to the table must be an array
    // or an object with no white space before it.
    EXPECT_EQ(CGI_json_type(""), c.body[0] == '[' ? CGI_JSON_ARRAY : CGI_JSON_OBJECT);
    // Drops the document accepted in the first round. The -1 expected further down then speaks of
    // the second round alone.
    CGI_cleanup();
    CGI_set_limit(c.limit, c.value - 1);
    EXPECT_EQ(post(c.body), CGI_ERR_TOO_LARGE);
    // All limits share the one error code, so the limit at fault has to be asked for separately.
    EXPECT_EQ(CGI_exceeded_limit(), c.limit);
    EXPECT_EQ(CGI_json_type(""), -1);
    cgitest::expect_refused();
    // A refused body is still read to its end, for the server's sake.
    EXPECT_EQ(cgitest::stdin_offset(), static_cast<long>(c.body.size()));
}

// In the depth case the outer array, the inner array, the object and its empty array make 4. In
// [[],[],[[]]] five arrays are opened but at most 3 are open at once, so the count must drop when
// one closes. Containers count as values and member names do not: {"a":1,"b":{}} is the object,
// the 1 and the {}, which makes 3.
INSTANTIATE_TEST_SUITE_P(
    Json, JsonLimitTest,
    ::testing::Values(LimitCase{"depth", CGI_LIMIT_DEPTH, 4, "[[{\"a\":[]}],0]"},
                      LimitCase{"depth_closed_and_reopened", CGI_LIMIT_DEPTH, 3, "[[],[],[[]]]"},
                      // The document, the array and its three elements.
                      LimitCase{"values", CGI_LIMIT_VALUES, 5, "[1,[2,3]]"},
                      LimitCase{"values_of_members", CGI_LIMIT_VALUES, 3, R"({"a":1,"b":{}})"},
                      LimitCase{"text", CGI_LIMIT_TEXT, 7, R"({"a":1})"},
                      LimitCase{"body", CGI_LIMIT_BODY, 7, R"({"a":1})"}));

// The defaults: 32 arrays and objects deep, and far deeper bodies refused
// by the depth limit without the parse going deeper itself.
TEST_F(JsonReaderTest, DefaultDepthIs32) {
    EXPECT_EQ(post(nested(32)), CGI_OK);
    // Starts at a value other than the expected 0, so the check below passes only if the getter
    // has stored something.
    long long innermost = -1;
    // Each "/0" steps into the first element of one array, so 32 of them lead through all the
    // arrays to the 0 in the middle. The range 0 to 0 admits that value alone.
    EXPECT_EQ(CGI_json_get_integer(repeated("/0", 32).c_str(), 0, 0, &innermost), CGI_OK);
    EXPECT_EQ(innermost, 0);
    CGI_cleanup();
    // 33 is the first depth past the bound.
    for (std::size_t depth : {33u, 100000u}) {
        EXPECT_EQ(post(nested(depth)), CGI_ERR_TOO_LARGE);
        EXPECT_EQ(CGI_exceeded_limit(), CGI_LIMIT_DEPTH);
        CGI_cleanup();
    }
}

TEST_F(JsonReaderTest, DefaultValuesLimitIs100000) {
    // The array and 99,999 elements.
    EXPECT_EQ(post("[" + repeated("0,", 99998) + "0]"), CGI_OK);
    // The count is of elements only: 99,998 times "0," and the closing 0 make 99,999. The array
    // itself is the value that brings the total to 100,000.
    EXPECT_EQ(CGI_json_count(""), 99999);
    CGI_cleanup();
    // One element more makes 100,001 values, the smallest body of this form that must be refused.
    EXPECT_EQ(post("[" + repeated("0,", 99999) + "0]"), CGI_ERR_TOO_LARGE);
    EXPECT_EQ(CGI_exceeded_limit(), CGI_LIMIT_VALUES);
    // The error code is the same for every limit, yet the text names the values, so it is expected
    // to follow the limit that was exceeded.
    EXPECT_STREQ(CGI_strerror(CGI_ERR_TOO_LARGE), "too many JSON values");
}

// The query's text and the body share the text limit, as for a form.
TEST_F(JsonReaderTest, QueryAndBodyShareTheTextLimit) {
    cgitest::set_env("QUERY_STRING", "a=1");
    // "a=1" and "[0]" are 3 bytes each. Either fits in 5 alone, but together they need 6, which is
    // why the second round passes.
    CGI_set_limit(CGI_LIMIT_TEXT, 5);
    EXPECT_EQ(post("[0]"), CGI_ERR_TOO_LARGE);
    EXPECT_EQ(CGI_exceeded_limit(), CGI_LIMIT_TEXT);
    CGI_cleanup();
    cgitest::set_env("QUERY_STRING", "a=1");
    CGI_set_limit(CGI_LIMIT_TEXT, 6);
    EXPECT_EQ(post("[0]"), CGI_OK);
}

// --- Which bodies are JSON ---

struct TypeCase {
    const char *name;
    const char *type;
    bool json;
};

void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.name; }

class JsonTypeTest : public JsonReaderTest, public ::testing::WithParamInterface<TypeCase> {};

// A JSON body becomes the document and nothing of it a field; any other
// body is left unread for CGI_read.
TEST_P(JsonTypeTest, OnlyJsonBecomesTheDocument) {
    const TypeCase &c = GetParam();
    // The text holds & and = on purpose: read as a form, it would yield a field b. The table check
    // below would then find more than the query's field.
    const std::string body = R"({"a":"x&b=1"})";
    cgitest::set_env("QUERY_STRING", "from=query");
    ASSERT_EQ(post(body, c.type), CGI_OK);
    cgitest::expect_table({{"from", "query"}});
    if (c.json) {
        EXPECT_STREQ(CGI_json_get_string("/a"), "x&b=1");
        EXPECT_EQ(cgitest::stdin_offset(), static_cast<long>(body.size()));
    } else {
        EXPECT_EQ(CGI_json_type(""), -1);
        // One byte larger than the body, so that reading too much would show as a longer string
        // instead of being cut to the right length.
        std::string unread(body.size() + 1, '\0');
        // The string is cut to the count CGI_read returns, so a short read shows up as a
        // difference in the comparison.
        unread.resize(CGI_read(unread.data(), unread.size()));
        EXPECT_EQ(unread, body);
    }
}

// Letter case, outer white space and parameters do not matter, but the type itself must match to
// its end. A +json suffix needs something between the slash and the plus, so application/+json is
// not JSON, and a JSON type inside another type's parameter does not count.
INSTANTIATE_TEST_SUITE_P(
    Json, JsonTypeTest,
    ::testing::Values(TypeCase{"json", "application/json", true},
                      TypeCase{"charset", "application/json; charset=utf-8", true},
                      TypeCase{"upper_case", "APPLICATION/JSON", true},
                      TypeCase{"white_space_around", " application/json ;a=b", true},
                      TypeCase{"problem_json", "application/problem+json", true},
                      TypeCase{"suffix_any_case", "Application/Merge-Patch+JSON;charset=utf-8",
                               true},
                      TypeCase{"jsonx", "application/jsonx", false},
                      TypeCase{"suffix_alone", "application/+json", false},
                      TypeCase{"suffix_then_more", "application/a+jsonx", false},
                      TypeCase{"text_json", "text/json", false},
                      TypeCase{"word_after", "application/json x", false},
                      TypeCase{"json_in_a_parameter", "text/plain; x=application/json", false}));

// --- JSON Pointer ---

const char *const pointer_document = R"({
    "a": [10, 20, {"b": "deep"}],
    "": "empty name",
    "a/b": "slash",
    "m~n": "tilde",
    "~1": "escaped tilde one",
    " ": "space",
    "\u00e9": "e acute",
    "-": "dash",
    "10": "ten"
})";

struct PointerCase {
    const char *pointer;
    int type;  // CGI_JSON_*, or -1 for none
    // Null where the value is not a string, as CGI_json_get_string returns null for those too.
    const char *string;
};

// In a pointer ~1 stands for a slash and ~0 for a tilde. "/~01" must find the member "~1";
// decoding ~0 first and ~1 after it would turn that into a slash. Whether a token is an index
// depends on the container: "10" and "-" are plain names in the object, while in an array only
// digits without a leading zero name an element. The index of 23 digits must not wrap round to a
// valid one.
TEST_F(JsonReaderTest, PointersNameValuesAsRfc6901Says) {
    ASSERT_EQ(post(pointer_document), CGI_OK);
    const PointerCase cases[] = {
        {"", CGI_JSON_OBJECT, nullptr},
        {"/a", CGI_JSON_ARRAY, nullptr},
        {"/a/0", CGI_JSON_NUMBER, nullptr},
        {"/a/2/b", CGI_JSON_STRING, "deep"},
        {"/", CGI_JSON_STRING, "empty name"},
        {"/a~1b", CGI_JSON_STRING, "slash"},
        {"/m~0n", CGI_JSON_STRING, "tilde"},
        {"/~01", CGI_JSON_STRING, "escaped tilde one"},
        {"/ ", CGI_JSON_STRING, "space"},
        {"/\xC3\xA9", CGI_JSON_STRING, "e acute"},
        {"/-", CGI_JSON_STRING, "dash"},
        {"/10", CGI_JSON_STRING, "ten"},
        // Names none, or is no pointer.
        {"/a/3", -1, nullptr},
        {"/a/-", -1, nullptr},
        {"/a/01", -1, nullptr},
        {"/a/+1", -1, nullptr},
        {"/a/1x", -1, nullptr},
        {"/a/", -1, nullptr},
        {"/a/99999999999999999999999", -1, nullptr},
        {"/a/0/x", -1, nullptr},
        {"/a/b", -1, nullptr},
        {"/m~n", -1, nullptr},
        {"/m~2n", -1, nullptr},
        {"/~", -1, nullptr},
        {"a", -1, nullptr},
        {"#/a", -1, nullptr},
        {"/A", -1, nullptr},
        {"/a//", -1, nullptr},
        {nullptr, -1, nullptr},
    };
    for (const PointerCase &c : cases) {
        SCOPED_TRACE(c.pointer == nullptr ? "null" : c.pointer);
        EXPECT_EQ(CGI_json_type(c.pointer), c.type);
        // Compared as optional texts, so that contents are compared rather than addresses, and
        // null stays distinct from the empty string.
        EXPECT_EQ(cgitest::text_or_null(CGI_json_get_string(c.pointer)),
                  cgitest::text_or_null(c.string));
    }
}

// Without a JSON body there is nothing to find.
TEST_F(JsonReaderTest, NoDocumentWithoutAJsonBody) {
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("QUERY_STRING", "a=1");
    ASSERT_EQ(CGI_save_form(), CGI_OK);
    // A value to be found unchanged at the end: a getter that fails leaves the caller's variable
    // alone.
    long long number = 5;
    EXPECT_EQ(CGI_json_type(""), -1);
    EXPECT_EQ(CGI_json_get_integer("", LLONG_MIN, LLONG_MAX, &number), CGI_ERR_MISSING);
    EXPECT_EQ(CGI_json_count(""), -1);
    EXPECT_EQ(CGI_json_value(""), CGI_ERR_MISSING);
    EXPECT_EQ(number, 5);
}

// --- The getters ---

constexpr long long lo = LLONG_MIN;
constexpr long long hi = LLONG_MAX;
// The getters tell two failures apart: invalid when the pointer names a value of the wrong type or
// outside the range, missing when it names nothing.
constexpr int invalid = CGI_ERR_INVALID;
constexpr int missing = CGI_ERR_MISSING;

struct IntegerCase {
    // Kept as JSON text, since several cases do not fit in a long long or are not numbers at all.
    const char *number;  // the JSON value
    long long min;
    long long max;
    int want;
    long long value;
};

TEST_F(JsonReaderTest, IntegersAreExactAndBounded) {
    const IntegerCase cases[] = {
        {"0", lo, hi, CGI_OK, 0},
        {"-0", lo, hi, CGI_OK, 0},
        {"8080", 1, 65535, CGI_OK, 8080},
        {"-42", lo, hi, CGI_OK, -42},
        {"1", 1, 65535, CGI_OK, 1},
        {"65535", 1, 65535, CGI_OK, 65535},
        {"0", 1, 65535, invalid, 0},
        {"65536", 1, 65535, invalid, 0},
        {"9223372036854775807", lo, hi, CGI_OK, LLONG_MAX},
        {"-9223372036854775808", lo, hi, CGI_OK, LLONG_MIN},
        // 2^63 and beyond, never rounded into range.
        {"9223372036854775808", lo, hi, invalid, 0},
        {"-9223372036854775809", lo, hi, invalid, 0},
        {"18446744073709551616", lo, hi, invalid, 0},
        {"99999999999999999999999", lo, hi, invalid, 0},
        // Written with a fraction or an exponent: no integer, whatever its value.
        {"1.0", lo, hi, invalid, 0},
        {"1e2", lo, hi, invalid, 0},
        {"-0.0", lo, hi, invalid, 0},
        // Values of other types.
        {"\"5\"", lo, hi, invalid, 0},
        {"true", lo, hi, invalid, 0},
        {"null", lo, hi, invalid, 0},
        {"[5]", lo, hi, invalid, 0},
    };
    for (const IntegerCase &c : cases) {
        SCOPED_TRACE(c.number);
        ASSERT_EQ(post(std::string("{\"n\":") + c.number + "}"), CGI_OK);
        // No case expects 7, so finding it afterwards shows that the getter wrote nothing. For the
        // failing cases the table's own value is not used.
        long long value = 7;
        EXPECT_EQ(CGI_json_get_integer("/n", c.min, c.max, &value), c.want);
        EXPECT_EQ(value, c.want == CGI_OK ? c.value : 7);
        EXPECT_EQ(CGI_json_get_integer("/x", lo, hi, &value), missing);
        CGI_cleanup();
    }
}

TEST_F(JsonReaderTest, BooleansStringsAndChoices) {
    ASSERT_EQ(post(R"({"t":true,"f":false,"n":null,"s":"low","e":"\u006cow","z":"lo\u0000w",
                       "u":"\u00e9\ud83d\ude00\n","q":"a\"b\\c\/d"})"),
              CGI_OK);
    // The 9 is neither 0 nor 1, so it marks an untouched variable. The empty pointer names the
    // object itself, which exists and is therefore invalid rather than missing.
    const struct {
        const char *pointer;
        int want;
        int value;
    } bools[] = {{"/t", CGI_OK, 1},  {"/f", CGI_OK, 0}, {"/n", invalid, 9},
                 {"/s", invalid, 9}, {"", invalid, 9},  {"/x", missing, 9}};
    for (const auto &c : bools) {
        SCOPED_TRACE(c.pointer);
        int value = 9;
        EXPECT_EQ(CGI_json_get_bool(c.pointer, &value), c.want);
        EXPECT_EQ(value, c.value);
    }
    // The expected texts are decoded UTF-8. "/z" is a string in the document but gives null,
    // because a C string would end at its U+0000 and pass for "lo".
    const struct {
        const char *pointer;
        const char *text;
    } strings[] = {{"/s", "low"},
                   {"/e", "low"},
                   {"/z", nullptr},  // holds U+0000
                   {"/u", "\xC3\xA9\xF0\x9F\x98\x80\n"},
                   {"/q", "a\"b\\c/d"},
                   {"/t", nullptr},
                   {"/x", nullptr}};
    for (const auto &c : strings) {
        SCOPED_TRACE(c.pointer);
        EXPECT_EQ(cgitest::text_or_null(CGI_json_get_string(c.pointer)),
                  cgitest::text_or_null(c.text));
    }
    // The text stays where it is, the same, until CGI_cleanup.
    const char *first = CGI_json_get_string("/u");
    // Compares the addresses, not the texts: a second call must hand out the same pointer, so one
    // obtained earlier stays usable.
    EXPECT_EQ(CGI_json_get_string("/u"), first);
    // The list ends with a null pointer, and the index counts from 0, so "low" is 1.
    const char *const choices[] = {"high", "low", nullptr};
    // The value is looked up before the list is considered: with a null list, "/s" is invalid but
    // "/x" is still missing.
    const struct {
        const char *pointer;
        const char *const *choices;
        int want;
        int index;
    } picks[] = {{"/s", choices, CGI_OK, 1},  {"/e", choices, CGI_OK, 1},
                 {"/z", choices, invalid, 9}, {"/u", choices, invalid, 9},
                 {"/t", choices, invalid, 9}, {"/s", nullptr, invalid, 9},
                 {"/x", choices, missing, 9}, {"/x", nullptr, missing, 9}};
    for (const auto &c : picks) {
        SCOPED_TRACE(c.pointer);
        int index = 9;
        EXPECT_EQ(CGI_json_get_choice(c.pointer, c.choices, &index), c.want);
        EXPECT_EQ(index, c.index);
    }
}

// --- Counting and walking ---

TEST_F(JsonReaderTest, CountsAndWalksMembersInBodyOrder) {
    ASSERT_EQ(post(R"({"z":[1,[2,3],{}],"\u0061":{"x":{"y":1}},"":null,"n\u0000":0,"c":[]})"),
              CGI_OK);
    // Only direct members count, so what lies inside "z" and "a" adds nothing.
    EXPECT_EQ(CGI_json_count(""), 5);
    EXPECT_EQ(CGI_json_count("/z"), 3);
    EXPECT_EQ(CGI_json_count("/z/1"), 2);
    EXPECT_EQ(CGI_json_count("/z/2"), 0);
    EXPECT_EQ(CGI_json_count("/c"), 0);
    // A number has no members, which gives -1 as a missing value does, while an empty container
    // gives 0.
    EXPECT_EQ(CGI_json_count("/z/0"), -1);
    EXPECT_EQ(CGI_json_count("/x"), -1);
    // The order is that of the body, with z before a. The fourth name holds U+0000 and comes back
    // as null, just as an index past the end does, so a walk should be bounded by CGI_json_count
    // and not by the first null.
    const std::vector<std::optional<std::string>> names = {"z", "a", "", std::nullopt, "c"};
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(cgitest::text_or_null(CGI_json_member("", static_cast<int>(i))), names[i]) << i;
    EXPECT_EQ(CGI_json_member("", 5), nullptr);
    EXPECT_EQ(CGI_json_member("", -1), nullptr);
    EXPECT_EQ(CGI_json_member("/z", 0), nullptr);
    EXPECT_STREQ(CGI_json_member("/a/x", 0), "y");
    // A member's value is found by its decoded name.
    EXPECT_EQ(CGI_json_count("/a"), 1);
}

TEST_F(JsonReaderTest, WalksAnArrayByIndex) {
    std::string body = "[";
    // Element i is [i,{}], so finding an element means stepping over the nested values of those
    // before it. A lookup that counted nested values as elements would land on the wrong number.
    for (int i = 0; i < 1000; ++i) body += (i ? ",[" : "[") + std::to_string(i) + ",{}]";
    ASSERT_EQ(post(body + "]"), CGI_OK);
    ASSERT_EQ(CGI_json_count(""), 1000);
    // Steps of 37 reach indexes of one, two and three digits and end exactly on the last element,
    // as 27 times 37 is 999.
    for (int i = 0; i < 1000; i += 37) {
        long long value = -1;
        EXPECT_EQ(CGI_json_get_integer(("/" + std::to_string(i) + "/0").c_str(), 0, 999, &value),
                  CGI_OK);
        EXPECT_EQ(value, i);
    }
}

// --- The echo ---

TEST_F(JsonReaderTest, EchoWritesEachValueAsTheBodyHasIt) {
    // The blanks around the document are not part of any value and must be missing from the echo,
    // while those inside it are kept byte for byte.
    const std::string body = R"( {"a" : [1, "x\u00e9\ud83d\ude00", {"b":null}] , "n":-1.5E3} )";
    ASSERT_EQ(post(body), CGI_OK);
    // A string read before is echoed as it came, not as it was decoded.
    ASSERT_NE(CGI_json_get_string("/a/1"), nullptr);
    const struct {
        const char *pointer;
        const char *json;
    } cases[] = {{"", R"({"a" : [1, "x\u00e9\ud83d\ude00", {"b":null}] , "n":-1.5E3})"},
                 {"/a", R"([1, "x\u00e9\ud83d\ude00", {"b":null}])"},
                 {"/a/1", R"("x\u00e9\ud83d\ude00")"},
                 {"/a/2", R"({"b":null})"},
                 {"/a/2/b", "null"},
                 {"/n", "-1.5E3"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pointer);
        const auto output =
            cgitest::capture_output([&] { EXPECT_EQ(CGI_json_value(c.pointer), CGI_OK); });
        EXPECT_EQ(output.all, c.json);
    }
    // A missing value must write nothing at all, so the caller can still choose other output.
    const auto none = cgitest::capture_output([] { EXPECT_EQ(CGI_json_value("/x"), missing); });
    EXPECT_EQ(none.all, "");
}

// --- Release ---

TEST_F(JsonReaderTest, CleanupReleasesTheDocument) {
    ASSERT_EQ(post(R"({"a":"b"})"), CGI_OK);
    // Reading the string first means that the release happens after a getter has handed out text,
    // not only after a parse.
    ASSERT_STREQ(CGI_json_get_string("/a"), "b");
    CGI_cleanup();
    EXPECT_EQ(CGI_json_type(""), -1);
    EXPECT_EQ(CGI_json_get_string("/a"), nullptr);
    // The next request's body is its own.
    ASSERT_EQ(post(R"({"c":1})"), CGI_OK);
    // Looks for the first body's member in the second document, where anything left over from
    // before the release would show.
    EXPECT_EQ(CGI_json_type("/a"), -1);
    EXPECT_EQ(CGI_json_type("/c"), CGI_JSON_NUMBER);
}

}  // namespace
