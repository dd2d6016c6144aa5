/* Runs a program and records its peak resident set size.
 *
 *   peak-rss REPORT PROGRAM [ARGUMENT...]
 *
 * The program inherits standard input, output and error and the
 * environment, so that a web server can run it as a CGI program through a
 * script that execs this one. When it ends, the peak (the kernel's maxrss of
 * the child, in KiB) is appended to REPORT as one line; the exit status is
 * the program's own, or 128 + the signal that ended it.
 */
#define _DEFAULT_SOURCE /* wait4 */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fputs("usage: peak-rss REPORT PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    pid_t child = fork();
    if (child < 0) {
        perror("peak-rss: fork");
        return 126;
    }
    if (child == 0) {
        execv(argv[2], argv + 2);
        perror("peak-rss: exec");
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) {
        perror("peak-rss: wait4");
        return 126;
    }
    FILE *report = fopen(argv[1], "a");
    if (report == NULL || fprintf(report, "%ld\n", usage.ru_maxrss) < 0 || fclose(report) != 0) {
        perror("peak-rss: report");
        return 126;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
