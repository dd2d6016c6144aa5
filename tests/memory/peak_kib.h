/* The process's peak resident memory in KiB, the kernel's VmHWM, which
 * starts anew with the program (a wait4() count would include the process
 * it was forked from); -1 where /proc cannot tell. */
#ifndef PLAINCGI_TESTS_PEAK_KIB_H
#define PLAINCGI_TESTS_PEAK_KIB_H

#include <stdio.h>

static long peak_kib(void) {
    char line[256];
    long peak = -1;
    FILE *status = fopen("/proc/self/status", "r");
    while (status != NULL && fgets(line, sizeof line, status) != NULL)
        if (sscanf(line, "VmHWM: %ld", &peak) == 1) break;
    if (status != NULL) fclose(status);
    return peak;
}

#endif
