// The file store: each uploaded file goes into a file of the upload folder
// that has no name from the moment it exists, so that nothing is left
// behind however the program ends; the program reads it through a read-only
// descriptor and may give it a name of its own choosing.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_store.h"
#include "limits.h"
#include "plaincgi.h"
#include "table.h"

namespace plaincgi {
namespace {

CGI_file *files = nullptr;
int files_used = 0;
int files_capacity = 0;
int writing_fd = -1;           // the file begun last, while it is written
std::size_t writing_size = 0;  // bytes written to it
const char *chosen_dir = nullptr;

// An open descriptor's name in the process's own descriptor table.
struct FdPath {
    char text[32];
};
FdPath fd_path(int fd) {
    FdPath path;
    std::snprintf(path.text, sizeof path.text, "/proc/self/fd/%d", fd);
    return path;
}

// A file created exclusively, mode 0600, under an unpredictable name that is
// unlinked at once: for file systems without O_TMPFILE. The name is used
// once more, only to remove it, and the file is then checked to have no
// name at all: a file renamed away in that instant, or another file put in
// its place, leaves the file with a name, and it is refused before a byte
// of the upload is in it.
int open_unlinked(const char *dir) {
    char path[4096];
    const int length = std::snprintf(path, sizeof path, "%s/plaincgi-XXXXXX", dir);
    const int fd = length < int{sizeof path} ? mkostemp(path, O_CLOEXEC) : -1;
    if (fd < 0) return -1;
    unlink(path);
    struct stat status;
    if (fstat(fd, &status) == 0 && status.st_nlink == 0) return fd;
    close(fd);
    errno = EEXIST;
    return -1;
}

// The record's descriptor of the file open as `fd`: the file reopened read
// only through /proc, which names the open file itself, never a name in the
// folder that might by now be another file's. Where /proc is not mounted, a
// duplicate of `fd`: read-write, and sharing its offset, which end_file()
// rewinds.
int reader_of(int fd) {
    const int reader = open(fd_path(fd).text, O_RDONLY | O_CLOEXEC);
    return reader >= 0 ? reader : fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Opens a new unnamed file in `dir`: the writing descriptor is returned, the
// record's one stored in *read_fd; or -1, with errno telling why.
int open_unnamed(const char *dir, int *read_fd) {
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) fd = open_unlinked(dir);
    if (fd < 0) return -1;
    *read_fd = reader_of(fd);
    if (*read_fd >= 0) return fd;
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

// The refusal for a store call that failed with errno: no space, or the
// user's quota spent, is the folder's lack of room, which a smaller upload
// or a later one may not meet (507); anything else is a fault of the
// server (500).
int store_failure() {
    return errno == ENOSPC || errno == EDQUOT ? CGI_ERR_NO_SPACE : CGI_ERR_STORE;
}

bool write_all(int fd, const char *bytes, std::size_t length) {
    while (length != 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies a stored file into a new file at `path`, for a target that a link
// cannot reach (another file system, or a file that was unlinked by name).
// A copy that fails half way is removed.
bool copy_to(const CGI_file &file, const char *path) {
    const int to = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (to < 0) return false;
    // Each call moves what it can and moves nothing at the end of the file,
    // so the size is compared once, at the end, not on every call.
    off_t offset = 0;
    while (sendfile(to, file.fd, &offset, SSIZE_MAX) > 0) {
    }
    const int saved = errno;
    if (close(to) == 0 && static_cast<std::uint64_t>(offset) == file.size) return true;
    unlink(path);
    errno = saved;
    return false;
}

}  // namespace

int begin_file(char *name, char *filename, char *type) {
    void *array = files;
    const bool room = grow(&array, &files_capacity, files_used, sizeof(CGI_file));
    files = static_cast<CGI_file *>(array);
    if (!room) {
        std::free(name);
        std::free(filename);
        std::free(type);
        return CGI_ERR_NOMEM;
    }
    CGI_file &file = files[files_used++];
    file = CGI_file{name, filename, type, 0, -1};
    writing_fd = open_unnamed(upload_dir(), &file.fd);
    return writing_fd < 0 ? store_failure() : CGI_OK;
}

int write_file(const char *bytes, std::size_t length) {
    // Neither sum wraps: the size is within its limit, a piece within a chunk.
    const int status = over_limit(writing_size + length, CGI_LIMIT_FILE);
    if (status != CGI_OK) return status;
    if (!write_all(writing_fd, bytes, length)) return store_failure();
    writing_size += length;
    return CGI_OK;
}

void end_file() {
    if (writing_fd < 0) return;
    close(writing_fd);
    writing_fd = -1;
    CGI_file &file = files[files_used - 1];
    file.size = writing_size;
    writing_size = 0;
    // A duplicate of the writing descriptor (without /proc) is at the end of
    // the file; a reopened one is at 0 already.
    lseek(file.fd, 0, SEEK_SET);
}

int room_for(std::size_t bytes) {
    struct statvfs folder;
    // A folder that cannot be asked is left for the file's creation to
    // refuse, or, if it has no file part after all, to need nothing.
    if (statvfs(upload_dir(), &folder) != 0 || folder.f_frsize == 0) return CGI_OK;
    // In blocks, which cannot overflow: the free bytes might, on a large
    // file system seen from a 32-bit target. f_bavail is what the program's
    // user may take, without the blocks kept for root. The division is of a
    // size_t: a 64-bit one would bring libgcc's __udivdi3 (1.5 KB) into the
    // 32-bit MIPS library, which footprint.sh --check would then refuse.
    const unsigned long block = folder.f_frsize;
    const std::size_t needed = bytes / block + (bytes % block != 0 ? 1 : 0);
    return needed <= folder.f_bavail ? CGI_OK : CGI_ERR_NO_SPACE;
}

int file_count() { return files_used; }

void release_files() {
    end_file();
    for (int i = 0; i < files_used; ++i) {
        std::free(const_cast<char *>(files[i].name));
        std::free(const_cast<char *>(files[i].filename));
        std::free(const_cast<char *>(files[i].type));
        if (files[i].fd >= 0) close(files[i].fd);
    }
    std::free(files);
    files = nullptr;
    files_used = files_capacity = 0;
    chosen_dir = nullptr;
}

const char *upload_dir() {
    if (chosen_dir != nullptr) return chosen_dir;
    // The process's own TMPDIR, as the service that runs it was given, not a
    // request variable: a FastCGI request's parameters come from the server
    // and, through it, in part from the client. libfcgi leaves the process's
    // environment alone, so a responder reads the one it was started with.
    const char *tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

}  // namespace plaincgi

using namespace plaincgi;

extern "C" PLAINCGI_API void CGI_set_upload_dir(const char *dir) { chosen_dir = dir; }

extern "C" PLAINCGI_API int CGI_number_of_files(void) { return files_used; }

extern "C" PLAINCGI_API const CGI_file *CGI_get_file(int index) {
    return index >= 0 && index < files_used ? &files[index] : nullptr;
}

extern "C" PLAINCGI_API const CGI_file *CGI_find_file(const char *name) {
    if (name == nullptr) return nullptr;
    for (int i = 0; i < files_used; ++i) {
        if (std::strcmp(files[i].name, name) == 0) return &files[i];
    }
    return nullptr;
}

extern "C" PLAINCGI_API int CGI_keep_file(const CGI_file *file, const char *path) {
    if (file == nullptr || path == nullptr) {
        errno = EINVAL;
        return CGI_ERR_STORE;
    }
    // A link costs nothing; a file that exists already is never replaced.
    if (linkat(AT_FDCWD, fd_path(file->fd).text, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0)
        return CGI_OK;
    if (errno == EEXIST) return CGI_ERR_STORE;
    return copy_to(*file, path) ? CGI_OK : CGI_ERR_STORE;
}
