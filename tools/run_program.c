/* See run_program.h. */
#define _GNU_SOURCE
#include "run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/* The child reports a failed exec through a close-on-exec pipe: reading
 * end of file there means the exec succeeded. */
static void run_child(char *const argv[], char *const envp[], const struct sigaction *pipe_action,
                      const struct sigaction *child_action, int stdin_fd, int report) {
    int error;
    /* An ignored signal stays ignored across exec, so the dispositions saved by run_start go back
       first; otherwise the program would inherit the ignored SIGPIPE. */
    sigaction(SIGPIPE, pipe_action, NULL);
    sigaction(SIGCHLD, child_action, NULL);
    if (stdin_fd >= 0) {
        if (dup2(stdin_fd, 0) < 0) goto failed;
        close(stdin_fd);
    }
    execvpe(argv[0], argv, envp);
failed:
    /* Saved at once, since the write below may itself change errno. */
    error = errno;
    while (write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    /* _exit skips the stdio flush and the atexit handlers, so output the parent had buffered
       before the fork is not written twice. */
    _exit(127);
}

pid_t run_start(const char *who, char *const argv[], char *const envp[], int *input) {
    int report[2], feed[2] = {-1, -1}, error = 0;
    struct sigaction ignore, previous, reap, previous_child;
    if (pipe2(report, O_CLOEXEC) != 0 || (input != NULL && pipe2(feed, O_CLOEXEC) != 0)) {
        fprintf(stderr, "%s: %s\n", who, strerror(errno));
        return -127;
    }
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous);
    /* A server that ignores SIGCHLD would have the program's status
     * discarded; the program still gets the disposition it was given. */
    reap = ignore;
    reap.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &reap, &previous_child);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        if (feed[1] >= 0) close(feed[1]);
        run_child(argv, envp, &previous, &previous_child, feed[0], report[1]);
    }
    /* While the parent held this end open, the read below could never see end of file after a
       successful exec. */
    close(report[1]);
    if (feed[0] >= 0) close(feed[0]);
    if (pid < 0) {
        fprintf(stderr, "%s: %s\n", who, strerror(errno));
        return -127;
    }
    ssize_t got;
    /* Blocks until the child has execed or failed, so the caller gets a process id only once the
       outcome is known; a failure delivers the child's errno in error. */
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got > 0) {
        fprintf(stderr, "%s: %s: %s\n", who, argv[0], strerror(error));
        if (feed[1] >= 0) close(feed[1]);
        waitpid(pid, NULL, 0);
        /* replay() negates this into its exit status: a missing program ends it with 127, one
           without execute permission (EACCES) with 126. */
        return error == ENOENT ? -127 : -126;
    }
    if (input != NULL) *input = feed[1];
    return pid;
}

int run_feed(int input, const void *bytes, size_t size) {
    const char *next = bytes;
    while (size > 0) {
        ssize_t done = write(input, next, size);
        if (done < 0 && errno == EINTR) continue;
        /* With SIGPIPE ignored, a closed reading end shows up here as a failed write (EPIPE); a
           short write goes on with the remaining bytes. */
        if (done <= 0) return -1;
        next += done;
        size -= (size_t)done;
    }
    return 0;
}

void run_finish(pid_t pid) {
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) exit(127);
    }
    if (WIFEXITED(status)) exit(WEXITSTATUS(status));
    /* Killed by a signal: die of the same one, without a core of our own. */
    int signal_number = WTERMSIG(status);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    /* Reached only if the raised signal did not end the process, for instance because it is
       blocked; SIGTERM, 15, then gives 143. */
    exit(128 + signal_number);
}
