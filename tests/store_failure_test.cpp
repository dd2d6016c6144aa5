// Storage failures of the multipart intake: each write of an uploaded file
// failing in turn (no space, quota, an I/O error) and interrupted or short
// writes that must be retried; each open failing in turn, which the intake
// survives through its fallbacks (a named file for file systems without
// unnamed files, a duplicate descriptor without /proc); the opens made,
// none of a name in the folder; a fallback file renamed away before its
// unlink; and a folder on a file system that fills up. Whatever happens, no
// descriptor is left open and nothing is left in the folder.
//
// This executable links the static library with -Wl,--wrap=write,
// --wrap=open (and open64, which 32-bit builds with large file support
// call) and --wrap=unlink, so the library's own calls land in the wrappers
// below; the C library's internal ones (stdio, mkostemp) do not.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/cgi_test.h"

extern "C" {
ssize_t __real_write(int fd, const void *bytes, std::size_t length);
ssize_t __wrap_write(int fd, const void *bytes, std::size_t length);
int __real_open(const char *path, int flags, ...);
int __wrap_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
int __wrap_open64(const char *path, int flags, ...);
int __real_unlink(const char *path);
int __wrap_unlink(const char *path);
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

// What the library opens, while `recording`; and whether /proc is taken to
// be missing, as on a system without it mounted.
struct OpenLog {
    bool recording = false;
    bool no_proc = false;
    std::vector<std::string> paths;
};

OpenLog open_log;

bool is_proc_path(const char *path) { return std::strncmp(path, "/proc/", 6) == 0; }

// Decides the fate of one open: 0 to go ahead, else the errno to fail with.
int open_error(const char *path, int flags) {
    if (open_log.recording) open_log.paths.push_back(path);
    if (open_log.no_proc && is_proc_path(path)) return ENOENT;
    if (opens.unnamed_only && (flags & O_TMPFILE) != O_TMPFILE) return 0;
    return fail_this_call(opens) ? opens.error : 0;
}

}  // namespace

extern "C" int __wrap_open(const char *path, int flags, ...) {
    std::va_list arguments;
    va_start(arguments, flags);
    const int mode = open_mode(flags, arguments);
    va_end(arguments);
    const int error = open_error(path, flags);
    if (error != 0) return errno = error, -1;
    return __real_open(path, flags, mode);
}

extern "C" int __wrap_open64(const char *path, int flags, ...) {
    std::va_list arguments;
    va_start(arguments, flags);
    const int mode = open_mode(flags, arguments);
    va_end(arguments);
    const int error = open_error(path, flags);
    if (error != 0) return errno = error, -1;
    return __real_open64(path, flags, mode);
}

namespace {

// Where the next unlink's file is moved to first, as if someone who may
// write in the folder renamed it away in that instant and put a file of
// their own at its name; empty for none.
std::string move_before_unlink;

}  // namespace

extern "C" int __wrap_unlink(const char *path) {
    if (!move_before_unlink.empty()) {
        rename(path, move_before_unlink.c_str());
        std::FILE *decoy = std::fopen(path, "w");
        if (decoy != nullptr) {
            std::fputs("another file's bytes", decoy);
            std::fclose(decoy);
        }
        move_before_unlink.clear();
    }
    return __real_unlink(path);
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
        open_log = OpenLog{};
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
                // A full file system or a spent quota is no room (507), the
                // others a fault of the server (500).
                const bool no_room = error == ENOSPC || error == EDQUOT;
                EXPECT_EQ(post(form), no_room ? CGI_ERR_NO_SPACE : CGI_ERR_STORE);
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

// A failing open is survived, once or from one on: an unnamed file that
// cannot be made is made through the fallback (a named file created
// exclusively by mkostemp, which opens it itself, and unlinked at once), and
// a reopen that fails gives way to a duplicate of the writing descriptor.
// Neither leaves a name behind.
TEST_F(StoreFailure, FailingOpensFallBack) {
    arm(opens, Fault::error_once, 0);
    ASSERT_EQ(post(form), CGI_OK);
    const long calls = opens.calls;
    CGI_cleanup();
    ASSERT_GE(calls, 2) << "each file opens at least once; are opens wrapped?";
    std::printf("[store] the form takes %ld opens\n", calls);
    const int descriptors = open_descriptors();
    for (const int error : {EOPNOTSUPP, EACCES, ENOSPC}) {
        for (const Fault fault : {Fault::error_once, Fault::error_from}) {
            for (long k = 1; k <= calls; ++k) {
                SCOPED_TRACE(std::string(std::strerror(error)) + ", open " + std::to_string(k) +
                             (fault == Fault::error_from ? " on" : ""));
                arm(opens, fault, k, error);
                ASSERT_EQ(post(form), CGI_OK);
                EXPECT_GE(opens.failed, 1);
                expect_stored();
                EXPECT_TRUE(folder_is_empty(folder_)) << "the fallback left its file's name";
                CGI_cleanup();
                EXPECT_EQ(open_descriptors(), descriptors);
                if (HasFailure()) return;
            }
        }
    }
}

// Once a file exists, it is never looked up by a name in the folder again:
// a name there may by then be another file's (renamed into place by anyone
// who may write in the folder), whose bytes the program would take for the
// upload. The only opens are of the folder itself, for an unnamed file, and
// of the open file through /proc; where /proc is missing, the record's
// descriptor is a read-write duplicate of the writing one, rewound.
struct OpenCase {
    const char *name;
    bool unnamed_files;  // the folder's file system has O_TMPFILE
    bool proc;           // /proc is mounted
};

void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.name; }

class StoreOpens : public StoreFailure, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(StoreOpens, NoNameIsOpenedTwice) {
    const OpenCase &c = GetParam();
    const int descriptors = open_descriptors();
    if (!c.unnamed_files) {
        arm(opens, Fault::error_from, 1, EOPNOTSUPP);
        opens.unnamed_only = true;
    }
    open_log.no_proc = !c.proc;
    open_log.recording = true;
    ASSERT_EQ(post(form), CGI_OK);
    open_log.recording = false;
    for (const std::string &path : open_log.paths)
        EXPECT_TRUE(path == folder_ || is_proc_path(path.c_str())) << "opened by name: " << path;
    EXPECT_GE(open_log.paths.size(), 2u);
    expect_stored();
    EXPECT_TRUE(folder_is_empty(folder_)) << "a file was left with a name";
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(fcntl(CGI_get_file(i)->fd, F_GETFL) & O_ACCMODE, c.proc ? O_RDONLY : O_RDWR);
    CGI_cleanup();
    EXPECT_EQ(open_descriptors(), descriptors);
}

// The fallback's file renamed away between its creation and its unlink,
// and another file put at its name: the unlink removes that one, the
// upload's file still has a name, and the request is refused before a byte
// of the upload is written into it.
TEST_F(StoreFailure, AFallbackFileRenamedAwayIsRefused) {
    const int descriptors = open_descriptors();
    arm(opens, Fault::error_from, 1, EOPNOTSUPP);
    opens.unnamed_only = true;
    const std::string moved = folder_ + ".moved";
    move_before_unlink = moved;
    EXPECT_EQ(post(form), CGI_ERR_STORE);
    EXPECT_TRUE(move_before_unlink.empty()) << "is unlink wrapped?";
    struct stat status;
    ASSERT_EQ(stat(moved.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0) << "upload bytes went into a file with a name";
    unlink(moved.c_str());
    expect_nothing_left(descriptors);
}

const OpenCase open_cases[] = {
    {"unnamed_files", true, true},
    {"unnamed_files_without_proc", true, false},
    {"named_fallback", false, true},
    {"named_fallback_without_proc", false, false},
};

INSTANTIATE_TEST_SUITE_P(Store, StoreOpens, ::testing::ValuesIn(open_cases),
                         [](const ::testing::TestParamInfo<OpenCase> &param_info) {
                             return std::string(param_info.param.name);
                         });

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

// A folder on a small file system, mounted for the test where the process
// may mount one (as root, or in a user namespace that allows it).
class FullFolder : public StoreFailure {
   protected:
    // Mounts a tmpfs of `size` on the folder; false when that is not allowed.
    bool mount_tmpfs(const char *size) {
        const std::string options = std::string("size=") + size;
        mounted_ = mount("plaincgi-test", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                         options.c_str()) == 0;
        return mounted_;
    }
    void TearDown() override {
        CGI_cleanup();
        if (mounted_) umount(folder_.c_str());
        StoreFailure::TearDown();
    }
    // Blocks in use on the folder's file system.
    std::uint64_t used_blocks() {
        struct statvfs status;
        if (statvfs(folder_.c_str(), &status) != 0) return UINT64_MAX;
        return status.f_blocks - status.f_bfree;
    }
    bool mounted_ = false;
};

#define MOUNT_OR_SKIP(size) \
    if (!mount_tmpfs(size)) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno)

// An upload longer than the folder's free space is refused before a byte of
// it is written, the body read and dropped; one that fits is stored; a form
// of text fields alone needs no room, however long.
TEST_F(FullFolder, AnUploadLargerThanTheFreeSpaceIsRefusedFirst) {
    MOUNT_OR_SKIP("1m");
    const int descriptors = open_descriptors();
    const std::uint64_t used = used_blocks();
    const std::string too_large =
        "--XyZ\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\n"
        "text\r\n" +
        file_part("big", std::string(2u << 20, 'x')) + "--XyZ--\r\n";
    arm(writes, Fault::error_once, 0);
    EXPECT_EQ(post(too_large), CGI_ERR_NO_SPACE);
    EXPECT_EQ(writes.calls, 0) << "bytes were written before the refusal";
    EXPECT_EQ(cgitest::stdin_offset(), static_cast<long>(too_large.size()))
        << "the body should be read to its end";
    EXPECT_EQ(used_blocks(), used);
    expect_nothing_left(descriptors);
    const std::string fits = file_part("small", std::string(300000, 'z')) + "--XyZ--\r\n";
    ASSERT_EQ(post(fits), CGI_OK);
    EXPECT_EQ(CGI_get_file(0)->size, 300000u);
    CGI_cleanup();
    const std::string value(700000, 'v');
    const std::string text_only =
        "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + value +
        "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n" + value +
        "\r\n--XyZ--\r\n";
    ASSERT_GT(text_only.size(), 1u << 20);
    ASSERT_EQ(post(text_only), CGI_OK);
    EXPECT_EQ(CGI_number_of_parameters(), 2);
    CGI_cleanup();
    EXPECT_TRUE(folder_is_empty(folder_));
    EXPECT_EQ(used_blocks(), used);
    EXPECT_EQ(open_descriptors(), descriptors);
}

// Files whose body fits the free space, but whose blocks do not: each takes
// a whole 4 KiB page of the tmpfs. The write that finds no room refuses the
// request as no room, and the space is whole again afterwards.
TEST_F(FullFolder, AWriteThatFindsNoRoomIsNoSpace) {
    MOUNT_OR_SKIP("64k");
    const int descriptors = open_descriptors();
    std::string many;
    for (int i = 0; i < 30; ++i) many += file_part("f" + std::to_string(i), "small");
    many += "--XyZ--\r\n";
    ASSERT_LT(many.size(), 64u << 10);
    EXPECT_EQ(post(many), CGI_ERR_NO_SPACE);
    expect_nothing_left(descriptors);
    const std::string fits = file_part("small", std::string(30000, 'z')) + "--XyZ--\r\n";
    ASSERT_EQ(post(fits), CGI_OK);
    EXPECT_EQ(CGI_get_file(0)->size, 30000u);
    CGI_cleanup();
    EXPECT_TRUE(folder_is_empty(folder_));
    EXPECT_EQ(open_descriptors(), descriptors);
}

}  // namespace
