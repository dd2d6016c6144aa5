// Shared fixture and helpers of the unit tests, and their main().
#include "support/cgi_test.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cgitest {

char sentinel_byte = 's';

const char *const cgi_variables[8] = {
    "REQUEST_METHOD", "QUERY_STRING", "REMOTE_HOST",  "REMOTE_ADDR",
    "REMOTE_USER",    "REMOTE_IDENT", "CONTENT_TYPE", "CONTENT_LENGTH",
};

// The assertions return from this helper alone, so a caller carries on after a failure. setenv()
// copies the text, which lets callers pass buffers that die soon afterwards.
void set_env(const char *name, const char *value) {
    if (value == nullptr) {
        ASSERT_EQ(unsetenv(name), 0) << name;
    } else {
        ASSERT_EQ(setenv(name, value, 1), 0) << name;
    }
}

void clear_cgi_environment() {
    for (const char *variable : cgi_variables) set_env(variable, nullptr);
    set_env("HTTP_COOKIE", nullptr);
}

void set_stdin(const std::string &body) {
    // Drop whatever stdin buffered from an earlier body without seeking:
    // glibc's fseek may serve a seek from the stale buffer.
    __fpurge(stdin);
    // The steps below must keep their order: fill the new file, rewind it, put it on descriptor 0,
    // then close the stream that created it.
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr) << std::strerror(errno);
    const int fd = fileno(file);
    // Written through the descriptor rather than the stream, so no bytes wait in a stdio buffer
    // when the stream is closed.
    ASSERT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    // dup2() also closes the file of the previous body, so repeated calls use up no descriptors.
    ASSERT_EQ(dup2(fd, STDIN_FILENO), STDIN_FILENO);
    std::fclose(file);  // descriptor 0 keeps the unlinked file open
    // Descriptor 0 shares its offset with the one just closed; rewinding once more makes the start
    // independent of what fclose() did to it.
    ASSERT_EQ(lseek(STDIN_FILENO, 0, SEEK_SET), 0);
    // A flag left by an earlier body read to its end could make the next read report end of file
    // at once.
    std::clearerr(stdin);
}

// This is the position of the descriptor, not of the stream: once stdio has read ahead, it runs
// past the bytes the caller has received.
long stdin_offset() { return static_cast<long>(lseek(STDIN_FILENO, 0, SEEK_CUR)); }

namespace {

// pread() leaves the offset alone. During a capture descriptor 1 shares it, so later output still
// lands after the bytes already written. An error ends the loop just as the end of the file does.
std::string read_whole_file(int fd) {
    std::string bytes;
    char chunk[4096];
    for (off_t offset = 0;;) {
        const ssize_t got = pread(fd, chunk, sizeof chunk, offset);
        if (got <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
        offset += got;
    }
    return bytes;
}

}  // namespace

StdoutCapture::StdoutCapture() {
    std::fflush(stdout);  // GoogleTest's own output stays out of the capture
    file_ = std::tmpfile();
    saved_stdout_ = dup(STDOUT_FILENO);
    // The tests run left to right, so descriptor 1 is replaced only once a copy of it exists to
    // restore.
    if (file_ == nullptr || saved_stdout_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0) {
        ADD_FAILURE() << "cannot redirect stdout: " << std::strerror(errno);
    }
}

// After an explicit finish() this does nothing, because file_ is null by then.
StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::flushed() const {
    return file_ == nullptr ? std::string() : read_whole_file(fileno(file_));
}

std::string StdoutCapture::finish() {
    if (file_ == nullptr) return std::string();
    // Must come before descriptor 1 is restored, or buffered text would go to the real output
    // instead of the capture.
    std::fflush(stdout);
    std::string bytes = read_whole_file(fileno(file_));
    if (saved_stdout_ >= 0) {
        dup2(saved_stdout_, STDOUT_FILENO);
        close(saved_stdout_);
        saved_stdout_ = -1;
    }
    std::fclose(file_);
    file_ = nullptr;
    return bytes;
}

HeapText::HeapText(const std::string &text)
    : data_(static_cast<char *>(std::malloc(text.size() + 1))), size_(text.size() + 1) {
    if (data_ == nullptr) std::abort();
    // Copies by length, so zero bytes inside the text survive: "ab" takes 3 bytes, terminator
    // included.
    std::memcpy(data_, text.c_str(), size_);
}

HeapText::~HeapText() { std::free(data_); }

std::optional<std::string> text_or_null(const char *text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

std::string show(const std::string &bytes) {
    std::string shown = "\"";
    for (const char c : bytes) {
        // Where char is signed, 0xFF would widen to a negative number and print as ffffffff; as
        // unsigned it gives \xff.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\' || byte == '"') {
            shown += '\\';
            shown += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        }
    }
    return shown + "\"";
}

std::string show(const std::optional<std::string> &text) {
    // Null appears without quotes, which keeps it apart from the text "null".
    return text.has_value() ? show(*text) : std::string("null");
}

void expect_table(const std::vector<Entry> &expected) {
    const int count = static_cast<int>(expected.size());
    // Stops on a wrong count, since the loop below indexes cgidata up to the expected one.
    ASSERT_EQ(CGI_number_of_parameters(), count);
    if (count == 0) {
        EXPECT_EQ(cgidata, nullptr);
    } else {
        ASSERT_NE(cgidata, nullptr);
    }
    for (int i = 0; i < count; ++i) {
        char *name = nullptr;
        char *value = nullptr;
        CGI_get_name_value_pair(i, &name, &value);
        const auto index = static_cast<std::size_t>(i);
        EXPECT_EQ(show(text_or_null(name)), show(expected[index].name)) << "entry " << i;
        EXPECT_EQ(show(text_or_null(value)), show(expected[index].value)) << "entry " << i;
        // The accessor hands out the table's own pointers, not copies.
        EXPECT_EQ(name, cgidata[i].name) << "entry " << i;
        EXPECT_EQ(value, cgidata[i].value) << "entry " << i;
        EXPECT_EQ(cgidata[i].reserved, 0u) << "entry " << i;
    }
    // For a table of 3 these are -1, 3 and 4. The pointers start at the sentinel, so finding null
    // proves that the accessor wrote them.
    for (const int outside : {-1, count, count + 1}) {
        char *name = &sentinel_byte;
        char *value = &sentinel_byte;
        CGI_get_name_value_pair(outside, &name, &value);
        EXPECT_EQ(name, nullptr) << "index " << outside;
        EXPECT_EQ(value, nullptr) << "index " << outside;
    }
    // CGI_get_value answers with the first entry of a name.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!expected[i].name.has_value()) continue;
        std::size_t first = 0;
        while (expected[first].name != expected[i].name) ++first;
        // Only the first entry of a name is looked up: with a, b, a the third finds first == 0 and
        // is skipped. The search above stops at i at the latest.
        if (first != i) continue;
        const char *value = CGI_get_value(expected[i].name->c_str());
        EXPECT_EQ(show(text_or_null(value)), show(expected[i].value))
            << "CGI_get_value(" << show(*expected[i].name) << ")";
        EXPECT_EQ(value, cgidata[i].value) << "CGI_get_value returns the table's own text";
    }
    EXPECT_EQ(CGI_get_value(nullptr), nullptr);
}

void expect_refused() {
    EXPECT_EQ(CGI_number_of_parameters(), 0);
    EXPECT_EQ(cgidata, nullptr);
    EXPECT_EQ(CGI_get_query(), nullptr);
    char *name = &sentinel_byte;
    char *value = &sentinel_byte;
    CGI_get_name_value_pair(0, &name, &value);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(value, nullptr);
}

void free_entries(CGI_namval *entries, int count, const char *sentinel) {
    for (int i = 0; i < count; ++i) {
        if (entries[i].name != sentinel) std::free(entries[i].name);
        if (entries[i].value != sentinel) std::free(entries[i].value);
        // Nulling the pointers makes a second call harmless, as free() ignores null.
        entries[i].name = nullptr;
        entries[i].value = nullptr;
    }
}

void CgiTest::SetUp() {
    CGI_cleanup();
    clear_cgi_environment();
    set_stdin("");
    ASSERT_EQ(CGI_number_of_parameters(), 0);
    ASSERT_EQ(CGI_get_query(), nullptr);
    ASSERT_EQ(cgidata, nullptr);
}

void CgiTest::TearDown() {
    CGI_cleanup();
    clear_cgi_environment();
}

}  // namespace cgitest

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLAINCGI_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PLAINCGI_TEST_ASAN 1
#endif

#ifdef PLAINCGI_TEST_ASAN
// Hostile CONTENT_LENGTH values ask for buffers no heap can give; the
// library must see a null result then, as it would from the C library,
// rather than have AddressSanitizer end the process.
extern "C" const char *__asan_default_options();
// Only the sanitizer's runtime calls this, by name, so the attributes keep it from being dropped
// or hidden.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

int main(int argc, char **argv) {
    // Fully buffered whatever stdout is, so that output a function failed to
    // flush really stays in the buffer and the flush checks can see it.
    static char stdout_buffer[BUFSIZ];
    // The buffer is static because stdout is still flushed after main() returns, and it is set
    // before anything is printed.
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
