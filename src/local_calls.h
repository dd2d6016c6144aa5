// Hidden names of the exported functions that the library calls itself.
// A call through one binds inside the library: no PLT slot, relocation or
// lazy binding for it, and no other object's symbol of the public name can
// take the call over (what -fno-semantic-interposition would give, for just
// these calls). Each is an alias defined beside its function.
#ifndef PLAINCGI_LOCAL_CALLS_H
#define PLAINCGI_LOCAL_CALLS_H

#include "plaincgi.h"

// Defines `local` as a hidden alias of the exported function `exported`.
#define PLAINCGI_LOCAL_ALIAS(local, exported) \
    extern "C" __typeof__(exported) local __attribute__((alias(#exported)))

extern "C" {
#define PLAINCGI_LOCAL __attribute__((visibility("hidden")))
PLAINCGI_LOCAL void plaincgi_json_string(const char *text);
#undef PLAINCGI_LOCAL
}

#endif
