/* Times a program of the upload benchmark as a web server runs a CGI program:
 * a fresh process per request, the body on standard input, standard output
 * discarded. Prints one line per run, "NANOSECONDS PEAK_RSS_KIB": start to
 * exit as the parent sees it, and the child's maximum resident set size as
 * wait4() reports it: at least this runner's own, since exec keeps the
 * larger of the two, which is why it is linked statically (about 0.5 MiB).
 * Fails when the program fails or leaves anything in the temporary folder.
 *
 *   upload_run RUNS BODY TMPDIR PROGRAM [ARGUMENT...]
 */
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static long long now_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

/* 0 when `dir` holds nothing; names what it holds on standard error. */
static int folder_is_empty(const char *dir) {
    DIR *listing = opendir(dir);
    if (listing == NULL) {
        perror(dir);
        return 0;
    }
    int empty = 1;
    struct dirent *entry;
    while ((entry = readdir(listing)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        fprintf(stderr, "upload_run: left behind in %s: %s\n", dir, entry->d_name);
        empty = 0;
    }
    closedir(listing);
    return empty;
}

static int run_once(const char *body, char **command) {
    int input = open(body, O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        perror(body);
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    long long start = now_ns();
    pid_t child;
    int failed = posix_spawn(&child, command[0], &actions, NULL, command, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input);
    if (failed != 0) {
        fprintf(stderr, "upload_run: cannot start %s: %s\n", command[0], strerror(failed));
        return 1;
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) {
        perror("upload_run: wait4");
        return 1;
    }
    long long elapsed = now_ns() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "upload_run: %s failed (status %d)\n", command[0], status);
        return 1;
    }
    printf("%lld %ld\n", elapsed, usage.ru_maxrss);
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: upload_run RUNS BODY TMPDIR PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    int runs = atoi(argv[1]);
    for (int run = 0; run < runs; ++run) {
        if (run_once(argv[2], argv + 4) != 0) return 1;
        if (!folder_is_empty(argv[3])) return 1;
    }
    return 0;
}
