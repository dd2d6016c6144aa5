// GNU cgicc as a peer of the upload benchmark: parses the request with
// cgicc::Cgicc (which reads the whole body into memory and keeps each file
// there) and writes each uploaded file to a new file without a name in
// $TMPDIR, as a program that stores uploads must. With UPLOAD_BENCH_REPORT
// set it prints what it stored, as bench/upload_bodies.py describes.
#include <cgicc/Cgicc.h>

#include <cstdio>
#include <cstdlib>

#include "upload_crc32.h"

int main() {
    cgicc::Cgicc cgi;
    bool report = std::getenv("UPLOAD_BENCH_REPORT") != nullptr;
    for (const cgicc::FormEntry &entry : *cgi) {
        const std::string &value = entry.getValue();
        if (report)
            std::printf("field %s %zu %08x\n", entry.getName().c_str(), value.size(),
                        bench_crc32(0, value.data(), value.size()));
    }
    for (const cgicc::FormFile &file : cgi.getFiles()) {
        int fd = bench_unnamed_file();
        if (fd < 0 || bench_write_all(fd, file.getData().data(), file.getDataLength()) != 0) {
            std::perror("upload_cgicc: storing a file");
            return 1;
        }
        if (report)
            std::printf("file %s %s %zu %08llx\n", file.getName().c_str(),
                        file.getFilename().c_str(), file.getDataLength(),
                        static_cast<unsigned long long>(bench_crc32_fd(fd)));
        close(fd);
    }
    return 0;
}
