/*
 * Steers a process's own streams, environment and descriptors so that many inputs can run in one
 * process, each from a known state. Any expectation that fails ends in an abort with the
 * condition's text. The stream helpers pair a stdio stream with a memory file swapped in beneath
 * its descriptor on first use. Both layers must then move together: the stream is flushed, the
 * file changed, and the stream sought back to 0. The file's offset tells how much was written.
 */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plaincgi.h"

namespace fuzz {

void check_failed(const char *file, int line, const char *condition) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

char *exact_copy(const char *bytes, std::size_t length) {
    auto *text = static_cast<char *>(std::malloc(length + 1));
    FUZZ_CHECK(text != nullptr);
    std::memcpy(text, bytes, length);
    text[length] = '\0';
    return text;
}

void check_empty_state() {
    FUZZ_CHECK(cgidata == nullptr);
    FUZZ_CHECK(CGI_number_of_parameters() == 0);
    FUZZ_CHECK(CGI_get_query() == nullptr);
}

std::string Reader::text() {
    // With the bytes "ab", zero, "cd", the first call returns "ab" and leaves pos_ at 3, the
    // second returns "cd". At the end of the input the result is empty.
    const std::size_t begin = pos_;
    while (pos_ < size_ && data_[pos_] != 0) ++pos_;
    std::string piece(reinterpret_cast<const char *>(data_) + begin, pos_ - begin);
    if (pos_ < size_) ++pos_;
    return piece;
}

std::string Reader::rest() {
    std::string piece(reinterpret_cast<const char *>(data_) + pos_, size_ - pos_);
    pos_ = size_;
    return piece;
}

void EnvVar::set(std::string_view value) {
    // A value stops at its first zero byte, as any environment does.
    value = value.substr(0, value.find('\0'));
    std::vector<char> entry(name_.begin(), name_.end());
    entry.push_back('=');
    entry.insert(entry.end(), value.begin(), value.end());
    entry.push_back('\0');
    // The environment points into the new storage before the old one goes.
    putenv(entry.data());
    // putenv() keeps the pointer, not a copy. Swapping vectors trades their heap blocks without
    // moving bytes, so the address stays good while the old block is freed on return. An object
    // must be unset before it is destroyed.
    storage_.swap(entry);
}

void EnvVar::unset() { unsetenv(name_.c_str()); }

namespace {

int make_memory_file() {
#if defined(__linux__) && defined(MFD_CLOEXEC)
    const int fd = memfd_create("plaincgi-fuzz", MFD_CLOEXEC);
    if (fd >= 0) return fd;
#endif
    std::FILE *file = std::tmpfile();
    FUZZ_CHECK(file != nullptr);
    return fileno(file);
}

}  // namespace

MemoryFile::MemoryFile(int fd) : fd_(fd) {
    const int file = make_memory_file();
    FUZZ_CHECK(dup2(file, fd_) == fd_);
    // When fd_ was closed beforehand, the new file may land on that very number; closing it then
    // would lose the file.
    if (file != fd_) close(file);
}

void MemoryFile::fill(std::string_view bytes) {
    FUZZ_CHECK(ftruncate(fd_, 0) == 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        FUZZ_CHECK(n > 0);
        done += static_cast<std::size_t>(n);
    }
    // pwrite() leaves the offset alone, so it still stands where the last reader stopped.
    FUZZ_CHECK(lseek(fd_, 0, SEEK_SET) == 0);
}

std::string_view MemoryFile::contents() {
    // Writes advance the offset from the 0 that clear() set, so it equals the length written.
    // pread() does not move it, and later output still appends. The view lasts until the next call
    // refills buffer_.
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    FUZZ_CHECK(end >= 0);
    buffer_.resize(static_cast<std::size_t>(end));
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n =
            pread(fd_, buffer_.data() + done, buffer_.size() - done, static_cast<off_t>(done));
        FUZZ_CHECK(n > 0);
        done += static_cast<std::size_t>(n);
    }
    return {buffer_.data(), buffer_.size()};
}

void MemoryFile::clear() {
    FUZZ_CHECK(ftruncate(fd_, 0) == 0);
    // Truncating does not move the offset; without this seek the next write would leave a gap of
    // zero bytes that contents() would count.
    FUZZ_CHECK(lseek(fd_, 0, SEEK_SET) == 0);
}

MemoryFile &captured_stdout() {
    static MemoryFile *file = [] {
        // Text buffered before the swap still goes to the original output, not into the capture.
        std::fflush(stdout);
        return new MemoryFile(STDOUT_FILENO);
    }();
    return *file;
}

std::string_view stdout_written() { return captured_stdout().contents(); }

void reset_stdout() {
    // Pending text must reach the file before it is emptied, or it would turn up in the next run's
    // capture.
    std::fflush(stdout);
    captured_stdout().clear();
    FUZZ_CHECK(std::fseek(stdout, 0, SEEK_SET) == 0);
}

MemoryFile &fed_stdin() {
    static MemoryFile *file = new MemoryFile(STDIN_FILENO);
    return *file;
}

void set_stdin(std::string_view body) {
    // Drop what the stream buffered of the last body and its end-of-file
    // mark. A seek alone may keep the buffer when the new position falls
    // inside it; flushing a seekable input stream discards it first.
    std::fflush(stdin);
    fed_stdin().fill(body);
    FUZZ_CHECK(std::fseek(stdin, 0, SEEK_SET) == 0);
    std::clearerr(stdin);
}

std::string make_folder(const char *purpose) {
    const char *tmpdir = std::getenv("TMPDIR");
    std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") +
                          "/plaincgi-fuzz-" + purpose + ".XXXXXX";
    // mkdtemp() overwrites the six X's in place, so the pattern becomes the folder's path.
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    return pattern;
}

bool folder_is_empty(const std::string &folder) {
    DIR *dir = opendir(folder.c_str());
    FUZZ_CHECK(dir != nullptr);
    bool empty = true;
    while (const dirent *entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        empty = empty && (name == "." || name == "..");
    }
    closedir(dir);
    return empty;
}

int open_descriptors() {
    // The count takes in ".", ".." and the listing's own descriptor, the same three each time, so
    // compare two results.
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    FUZZ_CHECK(dir != nullptr);
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

std::string read_back(int fd) {
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK((fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY);
    FUZZ_CHECK((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    FUZZ_CHECK(lseek(fd, 0, SEEK_CUR) == 0);
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(got));
    // Tells the end of the file from a read error, which gives -1. The offset is now at the end,
    // so a second call needs a rewind first.
    FUZZ_CHECK(got == 0);
    return bytes;
}

bool is_safely_escaped(std::string_view text) {
    static constexpr std::string_view entities[] = {"&quot;", "&amp;", "&#x27;", "&lt;", "&gt;"};
    // The one piece of markup the escaper writes: a line feed's "<br/>".
    static constexpr std::string_view line_break = "<br/>\n";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i).starts_with(line_break)) {
            // The loop's own ++i adds the last step: in "a<br/>\nb", i goes from 1 to 6, then to
            // 7, the "b".
            i += line_break.size() - 1;
            continue;
        }
        const char c = text[i];
        if (c == '<' || c == '>' || c == '"' || c == '\'') return false;
        if (c != '&') continue;
        bool known = false;
        for (std::string_view entity : entities)
            known = known || text.substr(i).starts_with(entity);
        if (!known) return false;
    }
    return true;
}

}  // namespace fuzz
