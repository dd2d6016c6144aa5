/* Running the program that plaincgi-capture and plaincgi-replay stand in
 * front of, and ending as it ended. */
#ifndef PLAINCGI_RUN_PROGRAM_H
#define PLAINCGI_RUN_PROGRAM_H

#include <sys/types.h>

/* Starts argv[0] (looked up in this process's PATH) with the environment
 * envp. With input != NULL its standard input is a new pipe, whose writing
 * end *input receives; otherwise it keeps this process's. SIGPIPE is
 * ignored here from then on (a program that stops reading ends the feeding,
 * not this process) and SIGCHLD taken back to its default (so that the
 * program's status can be waited for); the program gets both as they were. Returns the
 * program's process id, or, when it cannot be run, prints why and returns
 * -126 (not executable) or -127 (not found). */
pid_t run_start(const char *who, char *const argv[], char *const envp[], int *input);

/* Writes the whole of bytes to the program's input; returns 0, or -1 once
 * the program no longer reads it (then stops writing). */
int run_feed(int input, const void *bytes, size_t size);

/* Waits for the program and ends this process as it ended: the same exit
 * status, or the same signal. */
void run_finish(pid_t pid) __attribute__((noreturn));

#endif
