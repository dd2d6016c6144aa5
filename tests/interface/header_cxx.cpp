// The public header from C++ (as old as C++11): the extern "C" guards must
// give the functions C linkage, or this program does not link.
#include <plaincgi.h>

#include <cstdlib>
#include <cstring>

int main() {
    char *encoded = CGI_encode("a b&c");
    if (encoded == nullptr) return 1;
    const bool ok = std::strcmp(encoded, "a+b%26c") == 0;
    std::free(encoded);
    CGI_cleanup();
    return ok ? 0 : 1;
}
