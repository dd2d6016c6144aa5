// What the fuzz targets share: a check that aborts with a message, the empty
// state of the library, environment variables set without leaking, standard
// output captured in a memory file, and standard input fed from one.
#ifndef PLAINCGI_FUZZ_SUPPORT_H
#define PLAINCGI_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(condition)                                                 \
    do {                                                                      \
        if (!(condition)) fuzz::check_failed(__FILE__, __LINE__, #condition); \
    } while (0)

// The entry point every target defines, declared once for libFuzzer and the
// replay driver alike.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace fuzz {

[[noreturn]] void check_failed(const char *file, int line, const char *condition);

// Checks that no table, parsed text or remembered request is left over.
void check_empty_state();

// A new heap text of exactly `length` bytes plus its terminator, holding
// `bytes`, so that AddressSanitizer catches a read one past the end. The
// caller frees it.
char *exact_copy(const char *bytes, std::size_t length);

// Reads the input as a sequence of pieces: a byte, or a text that runs up to
// the next zero byte (consumed) or the end.
class Reader {
   public:
    Reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::string text();
    std::string rest();

   private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// One environment variable, set with putenv() from storage of its own, so
// that millions of runs do not pile up setenv()'s copies.
class EnvVar {
   public:
    explicit EnvVar(const char *name) : name_(name) {}
    void set(std::string_view value);
    void unset();

   private:
    std::string name_;
    std::vector<char> storage_;
};

// A memory file put on a descriptor once; rewound and emptied between runs.
class MemoryFile {
   public:
    explicit MemoryFile(int fd);
    // Replaces the contents with `bytes` and rewinds.
    void fill(std::string_view bytes);
    // Everything written to the descriptor since the last clear().
    std::string_view contents();
    void clear();

   private:
    int fd_;
    std::vector<char> buffer_;
};

// Puts a memory file on standard output, once per process.
MemoryFile &captured_stdout();
// What reached standard output's descriptor since the last reset (what the
// stream still buffers is not included).
std::string_view stdout_written();
// Flushes standard output and empties the capture.
void reset_stdout();
// Puts a memory file on standard input, once per process; the stream is
// rewound with it.
MemoryFile &fed_stdin();
// Sets the body that standard input delivers next.
void set_stdin(std::string_view body);

// A new folder under $TMPDIR (else /tmp) whose name holds `purpose`, for
// one run: libFuzzer ends its process without running exit handlers, so a
// target removes what it made before it returns.
std::string make_folder(const char *purpose);
// Whether the folder holds nothing but "." and "..".
bool folder_is_empty(const std::string &folder);
// How many descriptors the process has open.
int open_descriptors();
// Reads a file through its descriptor, which must be read-only,
// close-on-exec and at its start.
std::string read_back(int fd);

// True when the text holds no raw '<', '>', '"' or '\'' outside the "<br/>"
// that stands for a line feed, and every '&' opens one of the escaper's
// entities.
bool is_safely_escaped(std::string_view text);

}  // namespace fuzz

#endif
