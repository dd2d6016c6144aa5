// Headers, page frame, formatted and escaped output, and
// the dumps, compared byte for byte; that a function flushed is checked at
// the file descriptor, without flushing first.
#include <climits>
#include <cstdio>
#include <string>

#include "support/cgi_test.h"

namespace {

using cgitest::capture_output;
using cgitest::Output;
using cgitest::show;

// The harness itself: output nobody flushed must not show at the
// descriptor, or the flush checks below would prove nothing.
TEST(OutputHarness, DetectsMissingFlush) {
    const Output output = capture_output([] { std::fputs("unflushed", stdout); });
    EXPECT_EQ(show(output.at_return), show(std::string()));
    // The text has to turn up here, so that an empty at_return means the output was late and not
    // lost.
    EXPECT_EQ(show(output.all), show(std::string("unflushed")));
}

// emit is a plain function pointer, so the lambdas in the table cannot capture anything. The text
// in written is compared twice, with the whole output and with what had arrived when emit
// returned.
struct EmitterCase {
    const char *name;
    void (*emit)();
    std::string written;
};

void PrintTo(const EmitterCase &c, std::ostream *os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one that comes with CgiTest.
class EmitterTest : public cgitest::CgiTest, public ::testing::WithParamInterface<EmitterCase> {};

TEST_P(EmitterTest, WritesAndFlushes) {
    const EmitterCase &c = GetParam();
    const Output output = capture_output(c.emit);
    EXPECT_EQ(show(output.all), show(c.written));
    // A function that writes the right bytes but leaves them in the buffer passes the check above
    // and fails here.
    EXPECT_EQ(show(output.at_return), show(c.written)) << "not flushed before returning";
}

// Defined before emitter_cases because the table's initialisers concatenate it.
const std::string html_opening = "<html><head><title>Status</title></head><body bgcolor=#ffffff>";

const EmitterCase emitter_cases[] = {
    {"html_setup", [] { CGI_html_setup("Status"); }, "Content-type: text/html\n\n" + html_opening},
    {"html_setup_rfc", [] { CGI_html_setup_RFC("Status"); },
     "Content-type: text/html\r\n\r\n" + html_opening},
    {"html_setup_title_written_unchanged", [] { CGI_html_setup("<b>A & B</b> %d"); },
     "Content-type: text/html\n\n<html><head><title><b>A & B</b> %d</title></head>"
     "<body bgcolor=#ffffff>"},
    {"html_setup_empty_title", [] { CGI_html_setup(""); },
     "Content-type: text/html\n\n<html><head><title></title></head><body bgcolor=#ffffff>"},
    {"html_setup_null_title", [] { CGI_html_setup(nullptr); },
     "Content-type: text/html\n\n<html><head><title></title></head><body bgcolor=#ffffff>"},
    {"plain_setup", [] { CGI_plain_setup(); }, "Content-type: text/plain\n\n"},
    {"plain_setup_rfc", [] { CGI_plain_setup_RFC(); }, "Content-type: text/plain\r\n\r\n"},
    {"xml_setup", [] { CGI_xml_setup(); }, "Content-type: text/xml\r\n\r\n"},
    {"content_length_setup", [] { CGI_content_length_setup(42); },
     "Content-type: text/plain\nContent-length: 42\n\n"},
    {"content_length_setup_rfc", [] { CGI_content_length_setup_RFC(42); },
     "Content-type: text/plain\r\nContent-length: 42\r\n\r\n"},
    {"content_length_zero", [] { CGI_content_length_setup(0); },
     "Content-type: text/plain\nContent-length: 0\n\n"},
    {"content_length_negative", [] { CGI_content_length_setup(-1); },
     "Content-type: text/plain\nContent-length: -1\n\n"},
    {"content_length_int_max", [] { CGI_content_length_setup_RFC(INT_MAX); },
     "Content-type: text/plain\r\nContent-length: 2147483647\r\n\r\n"},
    {"content_length_int_min", [] { CGI_content_length_setup(INT_MIN); },
     "Content-type: text/plain\nContent-length: -2147483648\n\n"},
    {"html_close", [] { CGI_html_close(); }, "</body>\n\n</html>\n"},
    {"html_out_without_conversion", [] { CGI_html_out("<p>no conversion</p>"); },
     "<p>no conversion</p>"},
    {"html_out_integer", [] { CGI_html_out("%d items", 3); }, "3 items"},
    {"html_out_conversions", [] { CGI_html_out("%s|%5.2f|%x|%c|%%", "a<b", 1.5, 255u, 'z'); },
     "a<b| 1.50|ff|z|%"},
    {"html_out_long", [] { CGI_html_out("%s", std::string(10000, 'y').c_str()); },
     std::string(10000, 'y')},
    {"print_env_all_unset", [] { CGI_print_env(); },
     "<hr>\nREQUEST_METHOD: <br>\nQUERY_STRING: <br>\nREMOTE_HOST: <br>\nREMOTE_ADDR: <br>\n"
     "REMOTE_USER: <br>\nREMOTE_IDENT: <br>\nCONTENT_TYPE: <br>\nCONTENT_LENGTH: <br>\n<hr>\n"},
    {"print_namval_without_table", [] { CGI_print_namval(); }, "<hr>\n<hr>\n"},
    {"print_html_escaped_then_cleanup",
     [] {
         CGI_print_html_escaped("a<b");
         CGI_cleanup();
     },
     "a&lt;b"},
};

// The case name ends the test name, as in Output/EmitterTest.WritesAndFlushes/html_close, and can
// be used in a test filter.
INSTANTIATE_TEST_SUITE_P(Output, EmitterTest, ::testing::ValuesIn(emitter_cases),
                         [](const ::testing::TestParamInfo<EmitterCase> &param_info) {
                             return std::string(param_info.param.name);
                         });

// --- CGI_print_html_escaped ---

struct EscapeCase {
    const char *name;
    std::string text;
    std::string written;
};

void PrintTo(const EscapeCase &c, std::ostream *os) { *os << c.name; }

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, EscapesAsDocumented) {
    const EscapeCase &c = GetParam();
    // Declared outside the lambda, which holds it by reference, so that the text outlives the call
    // that reads it.
    cgitest::HeapText text(c.text);
    // Not required to flush: compare what was written after a flush.
    const Output output = capture_output([&] { CGI_print_html_escaped(text.data()); });
    EXPECT_EQ(show(output.all), show(c.written));
}

// Builds the input, or with escaped set the output expected for it. Both must use the same runs of
// r or they no longer match. The runs grow from 0 to 16 letters and start again, so the special
// characters keep shifting position and sometimes follow each other directly. The input comes to
// 32964 bytes and the expected output to 68964.
std::string long_mixed_text(bool escaped) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += std::string(static_cast<std::size_t>(i % 17), 'r');
        text += escaped ? "&lt;&amp;<br/>\n" : "<&\n";
    }
    return text;
}

// The cases agree with a rule for each byte by itself. A carriage return is dropped and a line
// feed becomes a break, so the pair gives one break and a lone carriage return none. An entity in
// the text is not recognised: its ampersand is escaped again. Backspace is dropped while the other
// control bytes listed here pass, and bytes above 0x7f pass even where they are not valid UTF-8,
// unlike in the JSON writer.
const EscapeCase escape_cases[] = {
    {"empty_writes_nothing", "", ""},
    {"plain_text_unchanged", "plain text 123", "plain text 123"},
    {"markup", "a<b & c>d", "a&lt;b &amp; c&gt;d"},
    {"quotation_mark", "say \"hi\"", "say &quot;hi&quot;"},
    {"apostrophe", "it's", "it&#x27;s"},
    {"crlf_becomes_one_break", "x\r\ny", "x<br/>\ny"},
    {"line_feeds", "\n\n", "<br/>\n<br/>\n"},
    {"lone_carriage_return_dropped", "a\rb", "ab"},
    {"backspace_dropped", "a\bb\b", "ab"},
    {"high_bytes_pass", "\x80\xff\xc3\xa9", "\x80\xff\xc3\xa9"},
    {"entity_is_escaped_again", "&amp;", "&amp;amp;"},
    {"only_specials", "<>\"'&", "&lt;&gt;&quot;&#x27;&amp;"},
    {"control_bytes_pass", "\x01\t\x1b\x7f", "\x01\t\x1b\x7f"},
    {"special_at_start_and_end", "<a>", "&lt;a&gt;"},
    {"long_text_with_runs", long_mixed_text(false), long_mixed_text(true)},
};

INSTANTIATE_TEST_SUITE_P(Escape, EscapeTest, ::testing::ValuesIn(escape_cases),
                         [](const ::testing::TestParamInfo<EscapeCase> &param_info) {
                             return std::string(param_info.param.name);
                         });

// A null pointer writes nothing at all, the same as the empty text; no word such as null may reach
// the page.
TEST(EscapeMisc, NullWritesNothing) {
    const Output output = capture_output([] { CGI_print_html_escaped(nullptr); });
    EXPECT_EQ(output.all, "");
}

// --- Dumps ---

using Dumps = cgitest::CgiTest;

TEST_F(Dumps, PrintEnvWritesEveryVariableEscaped) {
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("QUERY_STRING", "q=<b>");
    cgitest::set_env("REMOTE_HOST", "host.example");
    cgitest::set_env("REMOTE_ADDR", "192.0.2.1");
    cgitest::set_env("REMOTE_USER", "o'brien");
    cgitest::set_env("REMOTE_IDENT", "\"id\"");
    // The line end inside the value becomes one <br/>, which can be told from the <br> that closes
    // each variable's line.
    cgitest::set_env("CONTENT_TYPE", "text/plain\r\n&");
    cgitest::set_env("CONTENT_LENGTH", "12");
    const Output output = capture_output([] { CGI_print_env(); });
    const std::string expected =
        "<hr>\nREQUEST_METHOD: GET<br>\nQUERY_STRING: q=&lt;b&gt;<br>\n"
        "REMOTE_HOST: host.example<br>\nREMOTE_ADDR: 192.0.2.1<br>\n"
        "REMOTE_USER: o&#x27;brien<br>\nREMOTE_IDENT: &quot;id&quot;<br>\n"
        "CONTENT_TYPE: text/plain<br/>\n&amp;<br>\nCONTENT_LENGTH: 12<br>\n<hr>\n";
    EXPECT_EQ(show(output.all), show(expected));
    EXPECT_EQ(show(output.at_return), show(expected)) << "not flushed";
}

// The fragment spans two lines, so it also fixes their order: the unset REMOTE_USER keeps its
// place right after REMOTE_ADDR and is not left out.
TEST_F(Dumps, PrintEnvUnsetVariableWritesEmptyValue) {
    cgitest::set_env("REMOTE_ADDR", "192.0.2.1");
    const Output output = capture_output([] { CGI_print_env(); });
    EXPECT_NE(output.all.find("REMOTE_ADDR: 192.0.2.1<br>\nREMOTE_USER: <br>\n"), std::string::npos)
        << show(output.all);
}

// The environment at the time of the call, not what the library remembered.
TEST_F(Dumps, PrintEnvReadsEnvironmentAtCallTime) {
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_env("QUERY_STRING", "a=1");
    // Three different queries are in play: a=1 in the environment when the table is saved, x=2
    // given to the library, and b=3 put in the environment afterwards. Only the last may be
    // printed.
    CGI_set_query("x=2");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    cgitest::set_env("QUERY_STRING", "b=3");
    const Output output = capture_output([] { CGI_print_env(); });
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // output begins with the text.
    EXPECT_EQ(output.all.rfind("<hr>\nREQUEST_METHOD: POST<br>\nQUERY_STRING: b=3<br>\n", 0), 0u)
        << show(output.all);
}

// A name without a value prints like one with an empty value, with nothing after the dashes.
TEST_F(Dumps, PrintNamvalWritesEveryPair) {
    CGI_set_query("a=1&flag");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    const Output output = capture_output([] { CGI_print_namval(); });
    const std::string expected = "<hr>\na -- 1<br>\nflag -- <br>\n<hr>\n";
    EXPECT_EQ(show(output.all), show(expected));
    EXPECT_EQ(show(output.at_return), show(expected)) << "not flushed";
    // Printing must leave the table as it was: the values are still there, and flag still has no
    // value rather than an empty one.
    cgitest::expect_table({{"a", "1"}, {"flag", std::nullopt}});
}

TEST_F(Dumps, PrintNamvalEscapesNamesAndValues) {
    // Splits into four entries: x with <b>, "q" with it's, an entirely empty one between the two
    // ampersands, and an empty name whose value is a line feed. The last prints <br/> for its
    // value and then the <br> that ends the entry.
    CGI_set_query("x=%3Cb%3E&%22q%22=it's&&=%0A");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    const Output output = capture_output([] { CGI_print_namval(); });
    EXPECT_EQ(show(output.all),
              show(std::string("<hr>\nx -- &lt;b&gt;<br>\n&quot;q&quot; -- "
                               "it&#x27;s<br>\n -- <br>\n -- <br/>\n<br>\n<hr>\n")));
}

TEST_F(Dumps, PrintNamvalEntryWithoutName) {
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_env("CONTENT_LENGTH", "2");
    // The length is given because a string built from the literal alone would stop at the NUL and
    // be empty. The body is the two bytes that CONTENT_LENGTH announces, and the entry it makes
    // prints with neither name nor value.
    cgitest::set_stdin(std::string("\0a", 2));
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    const Output output = capture_output([] { CGI_print_namval(); });
    EXPECT_EQ(show(output.all), show(std::string("<hr>\n -- <br>\n<hr>\n")));
}

TEST_F(Dumps, PrintNamvalAfterRefusal) {
    cgitest::set_env("REQUEST_METHOD", "HEAD");
    // The refusal is asserted first, so that the dump is known to run after a failed save. It then
    // writes just its two rules, as it does when no table was ever saved.
    ASSERT_EQ(CGI_save_env(), CGI_ERR_METHOD);
    const Output output = capture_output([] { CGI_print_namval(); });
    EXPECT_EQ(show(output.all), show(std::string("<hr>\n<hr>\n")));
}

// CGI_cleanup flushes standard output first thing, with or without a table.
TEST_F(Dumps, CleanupFlushesPendingOutput) {
    CGI_set_query("a=1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    // Both calls belong inside the lambda: at_return holds what had reached the descriptor when
    // the lambda ended, so CGI_cleanup has to run before that.
    const Output output = capture_output([] {
        CGI_print_html_escaped("pending");
        CGI_cleanup();
    });
    EXPECT_EQ(show(output.at_return), show(std::string("pending")));
}

}  // namespace
