// Peak memory of parsing a POST body, as the kernel counts it (maximum
// resident set size), for plaincgi and for uriparser on the same body.
//
//   REQUEST_METHOD=POST CONTENT_LENGTH=N plaincgi_peak plaincgi|uriparser|read < body
//
// Prints the peak in KiB. "read" only reads the body, the baseline that
// both parsers start from.
#include <sys/resource.h>
#include <uriparser/Uri.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plaincgi.h"

namespace {

long peak_kib() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Reads the body the way the library does: one buffer, one fread.
char *read_body(std::size_t *length) {
    const char *declared = std::getenv("CONTENT_LENGTH");
    if (declared == nullptr) return nullptr;
    *length = std::strtoul(declared, nullptr, 10);
    auto *body = static_cast<char *>(std::malloc(*length + 1));
    if (body == nullptr || std::fread(body, 1, *length, stdin) != *length) return nullptr;
    body[*length] = '\0';
    return body;
}

int run_uriparser(bool dissect) {
    std::size_t length = 0;
    char *body = read_body(&length);
    if (body == nullptr) return 1;
    UriQueryListA *list = nullptr;
    int count = 0;
    if (dissect && uriDissectQueryMallocExA(&list, &count, body, body + length, URI_TRUE,
                                            URI_BR_DONT_TOUCH) != URI_SUCCESS)
        return 1;
    std::printf("%ld\n", peak_kib());
    uriFreeQueryListA(list);
    std::free(body);
    return 0;
}

int run_plaincgi() {
    if (CGI_save_env() != CGI_OK) return 1;
    std::printf("%ld\n", peak_kib());
    CGI_cleanup();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    if (std::strcmp(argv[1], "plaincgi") == 0) return run_plaincgi();
    if (std::strcmp(argv[1], "uriparser") == 0) return run_uriparser(true);
    if (std::strcmp(argv[1], "read") == 0) return run_uriparser(false);
    return 2;
}
