// Typed fields: whole decimal integers within bounds (every malformed shape,
// overflow at both ends of long long), choices from a list, and every value
// of a repeated name in order.
#include <climits>
#include <string>
#include <vector>

#include "support/cgi_test.h"

namespace {

class FieldsTest : public cgitest::CgiTest {
   protected:
    void parse(const char *query) {
        CGI_set_query(query);
        ASSERT_EQ(CGI_save_env(), CGI_OK);
    }
};

struct IntegerCase {
    const char *value;  // the field's encoded value, or null for a field without '='
    long long min;
    long long max;
    int want;
    long long number;  // when want is CGI_OK
};

constexpr long long lo = LLONG_MIN;
constexpr long long hi = LLONG_MAX;
constexpr int invalid = CGI_ERR_INVALID;

const IntegerCase integer_cases[] = {
    {"0", lo, hi, CGI_OK, 0},
    {"-0", lo, hi, CGI_OK, 0},
    {"007", lo, hi, CGI_OK, 7},
    {"8080", 1, 65535, CGI_OK, 8080},
    {"-42", lo, hi, CGI_OK, -42},
    // The bounds are inclusive.
    {"1", 1, 65535, CGI_OK, 1},
    {"65535", 1, 65535, CGI_OK, 65535},
    {"0", 1, 65535, invalid, 0},
    {"65536", 1, 65535, invalid, 0},
    {"-1", 1, 65535, invalid, 0},
    {"5", 6, 4, invalid, 0},
    // Both ends of long long, and one past each.
    {"9223372036854775807", lo, hi, CGI_OK, hi},
    {"-9223372036854775808", lo, hi, CGI_OK, lo},
    {"9223372036854775808", lo, hi, invalid, 0},
    {"-9223372036854775809", lo, hi, invalid, 0},
    {"9223372036854775810", lo, hi, invalid, 0},
    {"18446744073709551616", lo, hi, invalid, 0},
    {"99999999999999999999999", lo, hi, invalid, 0},
    {"-99999999999999999999999", lo, hi, invalid, 0},
    {"0000000000000000000000000009223372036854775807", lo, hi, CGI_OK, hi},
    // Every other shape: empty, signs, blanks, other bytes, other bases.
    {"", lo, hi, invalid, 0},
    {nullptr, lo, hi, invalid, 0},  // no '=': the field is there, with no value
    {"-", lo, hi, invalid, 0},
    {"%2B5", lo, hi, invalid, 0},
    {"--5", lo, hi, invalid, 0},
    {"-%2B5", lo, hi, invalid, 0},
    {"5-", lo, hi, invalid, 0},
    {"+5", lo, hi, invalid, 0},  // '+' decodes to a space
    {"%205", lo, hi, invalid, 0},
    {"5%20", lo, hi, invalid, 0},
    {"%095", lo, hi, invalid, 0},
    {"5%0A", lo, hi, invalid, 0},
    {"5%00x", lo, hi, CGI_OK, 5},  // the decoded text ends at the zero byte
    {"1.0", lo, hi, invalid, 0},
    {"1e3", lo, hi, invalid, 0},
    {"1,000", lo, hi, invalid, 0},
    {"0x10", lo, hi, invalid, 0},
    {"12a", lo, hi, invalid, 0},
    {"a12", lo, hi, invalid, 0},
    {"%EF%BC%91", lo, hi, invalid, 0},  // a full-width digit one
    {"%D9%A1", lo, hi, invalid, 0},     // an Arabic-Indic digit one
    {"%2F", lo, hi, invalid, 0},        // the bytes just outside '0'..'9'
    {"%3A", lo, hi, invalid, 0},
};

TEST_F(FieldsTest, IntegersAreWholeDecimalsWithinBounds) {
    for (const IntegerCase &c : integer_cases) {
        const std::string query = c.value == nullptr ? "n" : std::string("n=") + c.value;
        parse(query.c_str());
        long long number = 12345;
        EXPECT_EQ(CGI_get_integer("n", c.min, c.max, &number), c.want) << query;
        EXPECT_EQ(number, c.want == CGI_OK ? c.number : 12345) << query;
        CGI_cleanup();
    }
}

TEST_F(FieldsTest, IntegerReadsTheFirstFieldOfItsName) {
    parse("port=x&n=1&port=80&port=81");
    long long number = -1;
    EXPECT_EQ(CGI_get_integer("port", 1, 65535, &number), CGI_ERR_INVALID);
    EXPECT_EQ(CGI_get_integer("n", 0, 9, &number), CGI_OK);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(CGI_get_integer("missing", 0, 9, &number), CGI_ERR_MISSING);
    EXPECT_EQ(CGI_get_integer("Port", 0, 9, &number), CGI_ERR_MISSING);
    EXPECT_EQ(CGI_get_integer(nullptr, 0, 9, &number), CGI_ERR_MISSING);
    EXPECT_EQ(number, 1);
    CGI_cleanup();
    // The first field has no '=': it is there, with no value to read, which
    // a program may tell apart from no field at all. The second is not read.
    parse("n&n=5");
    EXPECT_EQ(CGI_get_integer("n", 0, 9, &number), CGI_ERR_INVALID);
    EXPECT_EQ(number, 1);
}

TEST_F(FieldsTest, NoTableMeansMissing) {
    long long number = 3;
    int index = 3;
    const char *const choices[] = {"a", nullptr};
    EXPECT_EQ(CGI_get_integer("n", 0, 9, &number), CGI_ERR_MISSING);
    EXPECT_EQ(CGI_get_choice("n", choices, &index), CGI_ERR_MISSING);
    int position = 0;
    EXPECT_EQ(CGI_get_next_value("n", &position), nullptr);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(index, 3);
}

TEST_F(FieldsTest, ChoicesMatchByteForByte) {
    const char *const widths[] = {"20", "40", "80", "", nullptr};
    struct {
        const char *query;
        int want;
        int index;
    } const cases[] = {
        {"w=20", CGI_OK, 0},
        {"w=80", CGI_OK, 2},
        {"w=", CGI_OK, 3},
        {"w=80&w=20", CGI_OK, 2},
        {"w=160", CGI_ERR_INVALID, 0},
        {"w=8", CGI_ERR_INVALID, 0},
        {"w=800", CGI_ERR_INVALID, 0},
        {"w=80+", CGI_ERR_INVALID, 0},
        {"w=%2080", CGI_ERR_INVALID, 0},
        {"w=80%00", CGI_OK, 2},     // a zero ends the text
        {"w", CGI_ERR_INVALID, 0},  // there, with no value
        {"w&w=20", CGI_ERR_INVALID, 0},
        {"x=20", CGI_ERR_MISSING, 0},
    };
    for (const auto &c : cases) {
        parse(c.query);
        int index = -7;
        EXPECT_EQ(CGI_get_choice("w", widths, &index), c.want) << c.query;
        EXPECT_EQ(index, c.want == CGI_OK ? c.index : -7) << c.query;
        CGI_cleanup();
    }
    parse("w=20");
    int index = -7;
    const char *const none[] = {nullptr};
    EXPECT_EQ(CGI_get_choice("w", none, &index), CGI_ERR_INVALID);
    EXPECT_EQ(CGI_get_choice("w", nullptr, &index), CGI_ERR_INVALID);
    EXPECT_EQ(CGI_get_choice(nullptr, widths, &index), CGI_ERR_MISSING);
    EXPECT_EQ(index, -7);
}

std::vector<std::string> every_value(const char *name, int start = 0) {
    std::vector<std::string> values;
    int position = start;
    for (const char *value; (value = CGI_get_next_value(name, &position)) != nullptr;)
        values.push_back(value);
    // At the end it stays at the end.
    EXPECT_EQ(CGI_get_next_value(name, &position), nullptr);
    return values;
}

TEST_F(FieldsTest, RepeatedNamesInRequestOrder) {
    using V = std::vector<std::string>;
    parse("band=2g&x=1&band=5g&band&band=&Band=6g&band=6g");
    // A field without '=' has no value and is skipped; an empty value counts.
    EXPECT_EQ(every_value("band"), (V{"2g", "5g", "", "6g"}));
    EXPECT_EQ(every_value("x"), V{"1"});
    EXPECT_EQ(every_value("none"), V{});
    EXPECT_EQ(every_value(nullptr), V{});
    // A position past the end or before the start is the end.
    EXPECT_EQ(every_value("band", 100), V{});
    EXPECT_EQ(every_value("band", -1), V{});
    EXPECT_EQ(every_value("band", INT_MIN), V{});
    EXPECT_EQ(CGI_get_next_value("band", nullptr), nullptr);
    // Starting from a position found earlier goes on from there.
    int position = 0;
    ASSERT_STREQ(CGI_get_next_value("band", &position), "2g");
    EXPECT_EQ(every_value("band", position), (V{"5g", "", "6g"}));
    CGI_cleanup();
    EXPECT_EQ(every_value("band"), V{});
}

// The fields of a POST that CGI_save_form takes are read the same way.
TEST_F(FieldsTest, FormFieldsOfAPost) {
    const std::string body = "port=8080&ch=1&ch=6&ch=11";
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_env("CONTENT_TYPE", "application/x-www-form-urlencoded");
    cgitest::set_env("CONTENT_LENGTH", std::to_string(body.size()).c_str());
    cgitest::set_stdin(body);
    ASSERT_EQ(CGI_save_form(), CGI_OK);
    long long port = 0;
    EXPECT_EQ(CGI_get_integer("port", 1, 65535, &port), CGI_OK);
    EXPECT_EQ(port, 8080);
    EXPECT_EQ(every_value("ch"), (std::vector<std::string>{"1", "6", "11"}));
}

}  // namespace
