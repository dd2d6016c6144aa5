// Storage failures of the multipart intake: each write of an uploaded file
// failing in turn (no space, quota, an I/O error) and interrupted or short
// writes that must be retried; each open failing in turn, which the intake
// survives through its fallback for file systems without unnamed files, or
// else refuses; and a folder on a file system that fills up. Whatever
// happens, no descriptor is left open and nothing is left in the folder.
//
// This executable links the static library with -Wl,--wrap=write and
// --wrap=open (and open64, which 32-bit builds with large file support
// call), so the library's own calls land in the wrappers below; the C
// library's internal ones (stdio, mkostemp) do not.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/cgi_test.h"

extern "C" {
ssize_t __real_write(int fd, const void *bytes, std::size_t length);
ssize_t __wrap_write(int fd, const void *bytes, std::size_t length);
int __real_open(const char *path, int flags, ...);
int __wrap_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
int __wrap_open64(const char *path, int flags, ...);
}

namespace {

// How the k-th wrapped call (1-based) fails: with an error, every call from
// the k-th on with that error, or (writes only) short by half or
// interrupted before writing anything.
enum class Fault { error_once, error_from, short_write, interrupted };

struct Injector {
    bool armed = false;
    Fault fault = Fault::error_once;
    int error = 0;
    long fail_at = 0;
    long calls = 0;
    long failed = 0;
    bool unnamed_only = false;  // opens: only those of an unnamed file count
};

Injector writes;
Injector opens;

// Decides the fate of one call; true when it is to fail.
bool fail_this_call(Injector &injector) {
    if (!injector.armed) return false;
    ++injector.calls;
    const bool fail = injector.fault == Fault::error_from ? injector.calls >= injector.fail_at
                                                          : injector.calls == injector.fail_at;
    injector.failed += fail;
    return fail;
}

int open_mode(int flags, std::va_list arguments) {
    const bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return takes_mode ? va_arg(arguments, int) : 0;
}

}  // namespace

extern "C" ssize_t __wrap_write(int fd, const void *bytes, std::size_t length) {
    if (!fail_this_call(writes)) return __real_write(fd, bytes, length);
    switch (writes.fault) {
        case Fault::short_write: return __real_write(fd, bytes, length > 1 ? length / 2 : length);
        case Fault::interrupted: errno = EINTR; return -1;
        default: errno = writes.error; return -1;
    }
}

namespace {

bool fail_this_open(int flags) {
    if (opens.unnamed_only && (flags & O_TMPFILE) != O_TMPFILE) return false;
    return fail_this_call(opens);
}

}  // namespace

extern "C" int __wrap_open(const char *path, int flags, ...) {
    std::va_list arguments;
    va_start(arguments, flags);
    const int mode = open_mode(flags, arguments);
    va_end(arguments);
    if (fail_this_open(flags)) return errno = opens.error, -1;
    return __real_open(path, flags, mode);
}

extern "C" int __wrap_open64(const char *path, int flags, ...) {
    std::va_list arguments;
    va_start(arguments, flags);
    const int mode = open_mode(flags, arguments);
    va_end(arguments);
    if (fail_this_open(flags)) return errno = opens.error, -1;
    return __real_open64(path, flags, mode);
}

namespace {

void arm(Injector &injector, Fault fault, long fail_at, int error = 0) {
    injector = Injector{true, fault, error, fail_at, 0, 0};
}

int open_descriptors() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr) ++count;
    if (dir != nullptr) closedir(dir);
    return count;
}

bool folder_is_empty(const std::string &folder) {
    DIR *dir = opendir(folder.c_str());
    bool empty = dir != nullptr;
    while (const dirent *entry = dir != nullptr ? readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        empty = empty && (name == "." || name == "..");
    }
    if (dir != nullptr) closedir(dir);
    return empty;
}

std::string read_all(int fd) {
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

std::string file_part(const std::string &name, const std::string &content) {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + name +
           ".bin\"\r\n\r\n" + content + "\r\n";
}

// A text field and two files, the first larger than a read of the input so
// that it is written in several pieces.
const std::string first_file(150000, 'a');
const std::string second_file = "second file\r\n--XyZz";
const std::string form = "--XyZ\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\ntext\r\n" +
                         file_part("one", first_file) + file_part("two", second_file) +
                         "--XyZ--\r\n";

class StoreFailure : public cgitest::CgiTest {
   protected:
    void SetUp() override {
        cgitest::CgiTest::SetUp();
        char pattern[] = "/tmp/plaincgi-store-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        writes.armed = opens.armed = false;
        CGI_cleanup();
        rmdir(folder_.c_str());
        cgitest::CgiTest::TearDown();
    }

    // Posts `body` with the wrappers as armed, disarms them and returns the
    // result, the request left as the intake left it.
    int post(const std::string &body) {
        // The set-up's own calls are not counted.
        const bool writes_armed = writes.armed;
        const bool opens_armed = opens.armed;
        writes.armed = opens.armed = false;
        cgitest::set_env("REQUEST_METHOD", "POST");
        cgitest::set_env("CONTENT_TYPE", "multipart/form-data; boundary=XyZ");
        const std::string length = std::to_string(body.size());
        cgitest::set_env("CONTENT_LENGTH", length.c_str());
        cgitest::set_stdin(body);
        CGI_set_upload_dir(folder_.c_str());
        writes.armed = writes_armed;
        opens.armed = opens_armed;
        const int result = CGI_save_form();
        writes.armed = opens.armed = false;
        return result;
    }

    // The whole form arrived: the field and both files, byte for byte.
    void expect_stored() {
        ASSERT_EQ(CGI_number_of_parameters(), 1);
        EXPECT_STREQ(CGI_get_value("t"), "text");
        ASSERT_EQ(CGI_number_of_files(), 2);
        EXPECT_EQ(CGI_get_file(0)->size, first_file.size());
        EXPECT_TRUE(read_all(CGI_get_file(0)->fd) == first_file);
        EXPECT_EQ(read_all(CGI_get_file(1)->fd), second_file);
    }

    // Nothing of the request is kept, open or on disk, before and after
    // CGI_cleanup.
    void expect_nothing_left(int descriptors) {
        cgitest::expect_refused();
        EXPECT_EQ(CGI_number_of_files(), 0);
        EXPECT_EQ(CGI_get_file(0), nullptr);
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_TRUE(folder_is_empty(folder_));
        CGI_cleanup();
        EXPECT_EQ(open_descriptors(), descriptors);
    }

    std::string folder_;
};

TEST_F(StoreFailure, EveryWriteFailingIsRefused) {
    arm(writes, Fault::error_once, 0);
    ASSERT_EQ(post(form), CGI_OK);
    const long calls = writes.calls;
    expect_stored();
    CGI_cleanup();
    ASSERT_GE(calls, 3) << "the large file should take several writes; are writes wrapped?";
    std::printf("[store] the form takes %ld writes\n", calls);
    const int descriptors = open_descriptors();
    for (const int error : {ENOSPC, EDQUOT, EIO, EFBIG}) {
        for (const Fault fault : {Fault::error_once, Fault::error_from}) {
            for (long k = 1; k <= calls; ++k) {
                SCOPED_TRACE(std::string(std::strerror(error)) + ", write " + std::to_string(k) +
                             (fault == Fault::error_from ? " on" : ""));
                arm(writes, fault, k, error);
                EXPECT_EQ(post(form), CGI_ERR_STORE);
                expect_nothing_left(descriptors);
                if (HasFailure()) return;
            }
        }
    }
}

TEST_F(StoreFailure, ShortAndInterruptedWritesAreCompleted) {
    arm(writes, Fault::error_once, 0);
    ASSERT_EQ(post(form), CGI_OK);
    const long calls = writes.calls;
    CGI_cleanup();
    for (const Fault fault : {Fault::short_write, Fault::interrupted}) {
        for (long k = 1; k <= calls; ++k) {
            SCOPED_TRACE(std::string(fault == Fault::short_write ? "short" : "interrupted") +
                         " write " + std::to_string(k));
            arm(writes, fault, k);
            ASSERT_EQ(post(form), CGI_OK);
            expect_stored();
            CGI_cleanup();
            EXPECT_TRUE(folder_is_empty(folder_));
            if (HasFailure()) return;
        }
    }
}

// One failing open is survived through the fallback (a named file created
// exclusively and unlinked at once), which leaves no name behind either;
// every open failing from one on is refused.
TEST_F(StoreFailure, FailingOpensFallBackOrAreRefused) {
    arm(opens, Fault::error_once, 0);
    ASSERT_EQ(post(form), CGI_OK);
    const long calls = opens.calls;
    CGI_cleanup();
    ASSERT_GE(calls, 2) << "each file opens at least once; are opens wrapped?";
    std::printf("[store] the form takes %ld opens\n", calls);
    const int descriptors = open_descriptors();
    for (const int error : {EOPNOTSUPP, EACCES, ENOSPC}) {
        for (long k = 1; k <= calls; ++k) {
            SCOPED_TRACE(std::string(std::strerror(error)) + ", open " + std::to_string(k));
            arm(opens, Fault::error_once, k, error);
            const int result = post(form);
            EXPECT_EQ(opens.failed, 1);
            if (result == CGI_OK) {
                expect_stored();
                EXPECT_TRUE(folder_is_empty(folder_)) << "the fallback left its file's name";
                CGI_cleanup();
                EXPECT_EQ(open_descriptors(), descriptors);
            } else {
                EXPECT_EQ(result, CGI_ERR_STORE);
                expect_nothing_left(descriptors);
            }
            arm(opens, Fault::error_from, k, error);
            EXPECT_EQ(post(form), CGI_ERR_STORE);
            expect_nothing_left(descriptors);
            if (HasFailure()) return;
        }
    }
}

// A file system without unnamed files refuses O_TMPFILE with EOPNOTSUPP
// (EISDIR on kernels before it existed): every file then goes through the
// fallback, named for an instant and unlinked at once. The files are whole,
// read-only, and have no name in the folder while the program reads them.
TEST_F(StoreFailure, WithoutUnnamedFilesTheFallbackStores) {
    const int descriptors = open_descriptors();
    for (const int error : {EOPNOTSUPP, EISDIR}) {
        SCOPED_TRACE(std::strerror(error));
        arm(opens, Fault::error_from, 1, error);
        opens.unnamed_only = true;
        ASSERT_EQ(post(form), CGI_OK);
        EXPECT_EQ(opens.failed, 2) << "each file should try O_TMPFILE first";
        expect_stored();
        EXPECT_TRUE(folder_is_empty(folder_)) << "the fallback left its file's name";
        EXPECT_EQ(fcntl(CGI_get_file(1)->fd, F_GETFL) & O_ACCMODE, O_RDONLY);
        CGI_cleanup();
        EXPECT_TRUE(folder_is_empty(folder_));
        EXPECT_EQ(open_descriptors(), descriptors);
    }
}

// A folder on a 64 KiB file system, mounted for the test where the process
// may mount one: a file larger than the space is refused, and the space is
// whole again afterwards, so that a form that fits is stored.
TEST_F(StoreFailure, AFullFileSystemIsRefused) {
    if (mount("plaincgi-test", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        const char *folder;
        ~Unmount() { umount(folder); }
    } unmount{folder_.c_str()};
    const int descriptors = open_descriptors();
    const std::string too_large = file_part("big", std::string(200000, 'x')) + "--XyZ--\r\n";
    EXPECT_EQ(post(too_large), CGI_ERR_STORE);
    expect_nothing_left(descriptors);
    // Many files that together do not fit, each of which would.
    std::string many;
    for (int i = 0; i < 8; ++i) many += file_part("f" + std::to_string(i), std::string(16000, 'y'));
    EXPECT_EQ(post(many + "--XyZ--\r\n"), CGI_ERR_STORE);
    expect_nothing_left(descriptors);
    const std::string fits = file_part("small", std::string(30000, 'z')) + "--XyZ--\r\n";
    ASSERT_EQ(post(fits), CGI_OK);
    EXPECT_EQ(CGI_get_file(0)->size, 30000u);
    CGI_cleanup();
    EXPECT_TRUE(folder_is_empty(folder_));
    EXPECT_EQ(open_descriptors(), descriptors);
}

}  // namespace
