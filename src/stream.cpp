// The request's variables and its raw body and answer streams, for programs
// that need more than the form table and the emitters. They go through io.h,
// so a program that uses them runs unchanged under either library.
#include "io.h"
#include "plaincgi.h"

using namespace plaincgi;

extern "C" PLAINCGI_API const char *CGI_get_env(const char *name) {
    return name == nullptr ? nullptr : io::env(name);
}

extern "C" PLAINCGI_API size_t CGI_read(void *buffer, size_t size) {
    return size == 0 ? 0 : io::read(buffer, size);
}

extern "C" PLAINCGI_API void CGI_write(const void *bytes, size_t size) { io::write(bytes, size); }
