// Shared fixture and helpers of the unit tests: a clean CGI environment, a
// fresh standard input, captured standard output and exact-size heap texts.
#ifndef PLAINCGI_TESTS_CGI_TEST_H
#define PLAINCGI_TESTS_CGI_TEST_H

#include <gtest/gtest.h>
#include <plaincgi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace cgitest {

// Every variable the library or its environment dump reads.
extern const char *const cgi_variables[8];

// A byte whose address marks "not written" in pointers the library fills.
extern char sentinel_byte;

// Sets an environment variable, or unsets it when `value` is null.
void set_env(const char *name, const char *value);
// Unsets every variable of cgi_variables, and HTTP_COOKIE.
void clear_cgi_environment();

// Makes `body` the whole of standard input: a new unlinked file on
// descriptor 0 at offset 0, with stdin's buffer and end-of-file flag reset,
// so that nothing an earlier test read or buffered can leak into this one.
void set_stdin(const std::string &body);
// Offset of descriptor 0; 0 after set_stdin() until something reads stdin.
long stdin_offset();

// Redirects descriptor 1 to a temporary file for its lifetime. flushed()
// reads what reached the descriptor without flushing stdout first, so it
// shows whether the code under test flushed; finish() flushes, restores the
// real standard output (so that GoogleTest's messages go there again) and
// returns everything written.
class StdoutCapture {
   public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    std::string flushed() const;
    std::string finish();

   private:
    std::FILE *file_ = nullptr;
    int saved_stdout_ = -1;
};

// Output of one call: what was at the descriptor when it returned, and all
// of it after a flush.
struct Output {
    std::string at_return;
    std::string all;
};

template <typename F>
Output capture_output(F &&call) {
    StdoutCapture capture;
    call();
    Output output;
    output.at_return = capture.flushed();
    output.all = capture.finish();
    return output;
}

// A modifiable text in a heap block of exactly its size plus the terminator,
// so that AddressSanitizer reports any read or write past the terminator.
class HeapText {
   public:
    explicit HeapText(const std::string &text);
    ~HeapText();
    HeapText(const HeapText &) = delete;
    HeapText &operator=(const HeapText &) = delete;

    char *data() { return data_; }
    // The whole block, terminator included.
    std::string bytes() const { return std::string(data_, size_); }

   private:
    char *data_;
    std::size_t size_;
};

// One expected table entry; nullopt stands for a null pointer.
struct Entry {
    std::optional<std::string> name;
    std::optional<std::string> value;
};

// A text or null, for comparisons and messages.
std::optional<std::string> text_or_null(const char *text);
// Bytes shown with C escapes, for failure messages.
std::string show(const std::string &bytes);
std::string show(const std::optional<std::string> &text);

// Checks the request table against `expected` through every accessor:
// the count, cgidata, CGI_get_name_value_pair (in and out of range) and
// CGI_get_value for each name.
void expect_table(const std::vector<Entry> &expected);
// Checks the Refused state: no table, no parsed text.
void expect_refused();

// Frees the texts of entries filled by CGI_split_namval (or of a table the
// library deliberately left behind), leaving the given sentinel alone.
void free_entries(CGI_namval *entries, int count, const char *sentinel = nullptr);

// Every test that touches the library starts from the empty state: no
// table, nothing remembered, a clean environment and an empty stdin.
class CgiTest : public ::testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace cgitest

#endif
