/* plaincgi-replay: runs a program on a request that plaincgi-capture wrote,
 * with exactly its environment and body, or shows the request.
 *
 *   plaincgi-replay [-L] [--set NAME=VALUE] [--unset NAME] [--show] FILE [--] PROGRAM [ARG...]
 *
 * The file is read whole before anything runs, and every length in it is
 * checked against the file's own size and the format's limits before any
 * memory is taken for it: a damaged or hostile file is refused, never half
 * replayed. A capture is input, perhaps from someone else: the variables
 * that would have the C library, its loader or a shell load code are left
 * out of it unless -L asks for them, and every name, value or body byte
 * printed from it is escaped. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capture_format.h"
#include "print_escaped.h"
#include "run_program.h"

static const char program_name[] = "plaincgi-replay";

struct variable {
    char *name;
    size_t name_size;
    char *value;
    size_t value_size;
    int from_capture; /* 0 once --set has given it its value */
};

struct request {
    const char *path;
    FILE *file;
    uint64_t file_size;
    uint64_t offset;
    uint32_t flags;
    struct variable *variables;
    size_t count;
    uint64_t body_length;
};

/* The changes asked for on the command line, applied in their order. */
struct change {
    int unset;
    const char *text; /* NAME=VALUE, or NAME */
};

static void usage(void) {
    fprintf(stderr,
            "usage: %s [-L] [--set NAME=VALUE] [--unset NAME] [--show] FILE [--] PROGRAM "
            "[ARG...]\n",
            program_name);
    exit(2);
}

/* Prints "plaincgi-replay: FILE: " and then the name of a variable from
 * the capture, escaped; the caller ends the line. */
static void start_message(const struct request *request, const struct variable *variable) {
    fprintf(stderr, "%s: %s: ", program_name, request->path);
    print_escaped(stderr, variable->name, variable->name_size, 0);
}

static void refuse(const struct request *request, const char *reason) {
    fprintf(stderr, "%s: %s: %s\n", program_name, request->path, reason);
    exit(2);
}

static void out_of_memory(void) {
    fprintf(stderr, "%s: out of memory\n", program_name);
    exit(2);
}

/* Reads exactly size bytes, refusing a file that ends first. */
static void read_exactly(struct request *request, void *bytes, uint64_t size) {
    if (size > request->file_size - request->offset) refuse(request, "truncated capture");
    if (size > 0 && fread(bytes, (size_t)size, 1, request->file) != 1) {
        if (ferror(request->file)) refuse(request, strerror(errno));
        refuse(request, "truncated capture");
    }
    request->offset += size;
}

static uint32_t read32(struct request *request) {
    unsigned char bytes[4];
    read_exactly(request, bytes, sizeof bytes);
    return be_get32(bytes);
}

/* A field of at most limit bytes, with a zero byte after it for printing. */
static char *read_field(struct request *request, size_t limit, size_t *size) {
    uint32_t length = read32(request);
    if (length > limit) refuse(request, "a variable longer than a capture may hold");
    if (length > request->file_size - request->offset) refuse(request, "truncated capture");
    char *field = malloc((size_t)length + 1);
    if (field == NULL) out_of_memory();
    read_exactly(request, field, length);
    field[length] = '\0';
    *size = length;
    return field;
}

static void read_header(struct request *request) {
    unsigned char header[CAPTURE_HEADER_SIZE];
    if (request->file_size < CAPTURE_MAGIC_SIZE) refuse(request, "truncated capture");
    read_exactly(request, header, CAPTURE_MAGIC_SIZE);
    if (memcmp(header, CAPTURE_MAGIC, CAPTURE_MAGIC_SIZE) != 0)
        refuse(request, "not a plaincgi capture");
    read_exactly(request, header + CAPTURE_MAGIC_SIZE, CAPTURE_HEADER_SIZE - CAPTURE_MAGIC_SIZE);
    uint32_t version = be_get32(header + 8);
    if (version != CAPTURE_VERSION) {
        fprintf(stderr, "%s: %s: capture format %lu; this %s reads format %u\n", program_name,
                request->path, (unsigned long)version, program_name, CAPTURE_VERSION);
        exit(2);
    }
    request->flags = be_get32(header + 12);
    if ((request->flags & ~CAPTURE_BODY_NOT_STORED) != 0)
        refuse(request, "flags this program does not know");
    request->count = be_get32(header + 16);
    if (request->count > CAPTURE_MAX_VARIABLES)
        refuse(request, "more variables than a capture may hold");
}

static void read_request(struct request *request) {
    struct stat status;
    request->file = fopen(request->path, "rb");
    if (request->file == NULL || fstat(fileno(request->file), &status) != 0)
        refuse(request, strerror(errno));
    if (!S_ISREG(status.st_mode)) refuse(request, "not a regular file");
    request->file_size = (uint64_t)status.st_size;
    read_header(request);
    request->variables = calloc(request->count + 1, sizeof *request->variables);
    if (request->variables == NULL) out_of_memory();
    size_t total = 0;
    for (size_t i = 0; i < request->count; i++) {
        struct variable *variable = &request->variables[i];
        variable->name = read_field(request, CAPTURE_MAX_NAME, &variable->name_size);
        variable->value = read_field(request, CAPTURE_MAX_VALUE, &variable->value_size);
        variable->from_capture = 1;
        total += variable->name_size + variable->value_size;
        if (variable->name_size == 0) refuse(request, "a variable without a name");
        if (total > CAPTURE_MAX_ENVIRONMENT)
            refuse(request, "a larger environment than a capture may hold");
    }
    unsigned char length[8];
    read_exactly(request, length, sizeof length);
    request->body_length = be_get64(length);
    uint64_t left = request->file_size - request->offset;
    uint64_t expected = request->flags & CAPTURE_BODY_NOT_STORED ? 0 : request->body_length;
    if (left < expected) refuse(request, "truncated capture");
    if (left > expected) refuse(request, "bytes after the end of the capture");
}

/* --- changes --- */

static struct variable *find_variable(struct request *request, const char *name, size_t size) {
    for (size_t i = 0; i < request->count; i++) {
        struct variable *variable = &request->variables[i];
        if (variable->name_size == size && memcmp(variable->name, name, size) == 0) return variable;
    }
    return NULL;
}

static char *copy_bytes(const char *bytes, size_t size) {
    char *copy = malloc(size + 1);
    if (copy == NULL) out_of_memory();
    memcpy(copy, bytes, size);
    copy[size] = '\0';
    return copy;
}

static void remove_variable(struct request *request, struct variable *variable) {
    free(variable->name);
    free(variable->value);
    size_t after = (size_t)(request->variables + request->count - variable) - 1;
    memmove(variable, variable + 1, after * sizeof *variable);
    request->count--;
}

static void apply_change(struct request *request, const struct change *change) {
    const char *equals = strchr(change->text, '=');
    size_t name_size =
        change->unset || equals == NULL ? strlen(change->text) : (size_t)(equals - change->text);
    struct variable *variable = find_variable(request, change->text, name_size);
    if (change->unset) {
        if (variable != NULL) remove_variable(request, variable);
        return;
    }
    if (variable == NULL) {
        if (request->count == CAPTURE_MAX_VARIABLES) {
            fprintf(stderr, "%s: --set %s: too many variables\n", program_name, change->text);
            exit(2);
        }
        struct variable *grown =
            realloc(request->variables, (request->count + 2) * sizeof *request->variables);
        if (grown == NULL) out_of_memory();
        request->variables = grown;
        variable = &request->variables[request->count++];
        variable->name = copy_bytes(change->text, name_size);
        variable->name_size = name_size;
        variable->value = NULL;
    }
    free(variable->value);
    variable->value = copy_bytes(equals + 1, strlen(equals + 1));
    variable->value_size = strlen(equals + 1);
    variable->from_capture = 0;
}

/* --- loader variables --- */

/* The variables that choose code for a program to load, or files for the
 * C library to read or write, apart from the request the program reads.
 * A web server never sets them from a request, so a real capture holds
 * them only from the server's own environment; but a capture may come
 * from anyone, and one that names a library already on this machine, or
 * a function for the shell, would run it as the developer who replays it.
 *
 *   LD_           the dynamic loader (glibc, musl, uClibc): LD_PRELOAD,
 *                 LD_AUDIT and LD_LIBRARY_PATH load libraries,
 *                 LD_DEBUG_OUTPUT and LD_PROFILE_OUTPUT write files
 *   GLIBC_TUNABLES  parsed by the loader before the program starts
 *   GCONV_PATH    iconv loads shared objects from the folder it names
 *   LOCPATH, NLSPATH, TZDIR  locale data, message catalogs (often used as
 *                 printf formats) and time zone files read from a folder
 *                 the capture names
 *   MALLOC_       MALLOC_TRACE writes the file it names; the others tune
 *                 the allocator, which is the desk's choice (--set)
 *   GETCONF_DIR, HOSTALIASES, LOCALDOMAIN, NIS_PATH, RES_OPTIONS,
 *   RESOLV_HOST_CONF  files and settings of the resolver and getconf
 *   BASH_ENV, ENV, BASH_FUNC_, SHELLOPTS, BASHOPTS, PS4  a file the
 *                 shell runs, functions it defines, and options that run
 *                 PS4 as a command: system() and popen() run the shell
 *
 * These are glibc's list of variables it ignores for a setuid program,
 * with the loader's tunables, the allocator's and the shell's added.
 * TMPDIR, on that list too, is kept: it only says where the program puts
 * the files it creates, and an upload program needs it to be replayed as
 * it ran. */
static const struct {
    const char *name;
    int is_prefix;
} loader_variables[] = {
    {"LD_", 1},
    {"GLIBC_TUNABLES", 0},
    {"GCONV_PATH", 0},
    {"LOCPATH", 0},
    {"NLSPATH", 0},
    {"TZDIR", 0},
    {"MALLOC_", 1},
    {"GETCONF_DIR", 0},
    {"HOSTALIASES", 0},
    {"LOCALDOMAIN", 0},
    {"NIS_PATH", 0},
    {"RES_OPTIONS", 0},
    {"RESOLV_HOST_CONF", 0},
    {"BASH_ENV", 0},
    {"ENV", 0},
    {"BASH_FUNC_", 1},
    {"SHELLOPTS", 0},
    {"BASHOPTS", 0},
    {"PS4", 0},
};

static int is_loader_variable(const struct variable *variable) {
    for (size_t i = 0; i < sizeof loader_variables / sizeof *loader_variables; i++) {
        size_t size = strlen(loader_variables[i].name);
        if (loader_variables[i].is_prefix ? variable->name_size >= size
                                          : variable->name_size == size) {
            if (memcmp(variable->name, loader_variables[i].name, size) == 0) return 1;
        }
    }
    return 0;
}

/* Leaves out the loader variables that come from the capture, each with a
 * warning; those given with --set are the developer's own, and stay. */
static void drop_loader_variables(struct request *request) {
    size_t i = 0;
    while (i < request->count) {
        struct variable *variable = &request->variables[i];
        if (!variable->from_capture || !is_loader_variable(variable)) {
            i++;
            continue;
        }
        fprintf(stderr, "%s: %s: dropped ", program_name, request->path);
        print_escaped(stderr, variable->name, variable->name_size, 0);
        fprintf(stderr, " (use -L to keep it)\n");
        remove_variable(request, variable);
    }
}

/* --- showing --- */

static void show_request(struct request *request) {
    printf(
        "# plaincgi capture, format %u: %lu variables, a body of %llu bytes%s\n", CAPTURE_VERSION,
        (unsigned long)request->count, (unsigned long long)request->body_length,
        request->flags & CAPTURE_BODY_NOT_STORED ? " (not stored: over the capture's limit)" : "");
    for (size_t i = 0; i < request->count; i++) {
        const struct variable *variable = &request->variables[i];
        print_escaped(stdout, variable->name, variable->name_size, 0);
        putchar('=');
        print_escaped(stdout, variable->value, variable->value_size, 0);
        putchar('\n');
    }
    if (request->flags & CAPTURE_BODY_NOT_STORED || request->body_length == 0) return;
    printf("# body:\n");
    unsigned char chunk[65536];
    uint64_t left = request->body_length, last = '\n';
    while (left > 0) {
        size_t want = left < sizeof chunk ? (size_t)left : sizeof chunk;
        read_exactly(request, chunk, want);
        print_escaped(stdout, chunk, want, 1);
        last = chunk[want - 1];
        left -= want;
    }
    if (last != '\n') putchar('\n');
}

/* --- running --- */

/* The environment as execve takes it. Neither a name nor a value can hold a
 * zero byte there, nor a name an '='. */
static char **make_environment(struct request *request) {
    char **environment = calloc(request->count + 1, sizeof *environment);
    if (environment == NULL) out_of_memory();
    for (size_t i = 0; i < request->count; i++) {
        const struct variable *variable = &request->variables[i];
        if (memchr(variable->name, '\0', variable->name_size) != NULL ||
            memchr(variable->name, '=', variable->name_size) != NULL ||
            memchr(variable->value, '\0', variable->value_size) != NULL) {
            start_message(request, variable);
            fprintf(stderr, ": a variable with a byte no environment can carry\n");
            exit(2);
        }
        environment[i] = malloc(variable->name_size + variable->value_size + 2);
        if (environment[i] == NULL) out_of_memory();
        memcpy(environment[i], variable->name, variable->name_size);
        environment[i][variable->name_size] = '=';
        memcpy(environment[i] + variable->name_size + 1, variable->value, variable->value_size + 1);
    }
    return environment;
}

/* Refuses, before anything runs, what execve would refuse: a variable
 * over 32 pages ("NAME=VALUE" and its zero byte), or more environment and
 * arguments, with their pointers, than ARG_MAX (a quarter of the stack
 * limit). The kernel counts a few bytes more (the program's path), so a
 * request at the very edge still fails in execve; none is refused here
 * that execve would take. */
static void check_exec_limits(const struct request *request, char **program) {
    long page_size = sysconf(_SC_PAGESIZE);
    size_t string_limit = page_size > 0 ? 32u * (size_t)page_size : SIZE_MAX;
    long arg_max = sysconf(_SC_ARG_MAX);
    uint64_t total = 0;
    for (size_t i = 0; i < request->count; i++) {
        const struct variable *variable = &request->variables[i];
        size_t size = variable->name_size + variable->value_size + 2;
        if (size > string_limit) {
            start_message(request, variable);
            fprintf(stderr,
                    ": a variable of %zu bytes with its name, over the %zu that execve takes "
                    "(--unset it, or --set it shorter)\n",
                    size, string_limit);
            exit(2);
        }
        total += size + sizeof(char *);
    }
    for (char **argument = program; *argument != NULL; argument++)
        total += strlen(*argument) + 1 + sizeof(char *);
    if (arg_max > 0 && total > (uint64_t)arg_max) {
        fprintf(stderr,
                "%s: %s: an environment and arguments of %llu bytes, over the %ld that execve "
                "takes here (ulimit -s raises it)\n",
                program_name, request->path, (unsigned long long)total, arg_max);
        exit(2);
    }
}

/* An empty body leaves the program this process's input, so that an
 * interactive debugger still reads the terminal; a body comes through a
 * pipe, as a web server gives it. */
static void replay(struct request *request, char **program) {
    if (request->flags & CAPTURE_BODY_NOT_STORED)
        refuse(request, "the body was not stored (it was over the capture's limit)");
    char **environment = make_environment(request);
    check_exec_limits(request, program);
    int input = -1;
    pid_t pid =
        run_start(program_name, program, environment, request->body_length > 0 ? &input : NULL);
    for (size_t i = 0; i < request->count; i++) free(environment[i]);
    free(environment);
    if (pid < 0) exit((int)-pid);
    unsigned char chunk[65536];
    uint64_t left = request->body_length;
    while (left > 0) {
        size_t want = left < sizeof chunk ? (size_t)left : sizeof chunk;
        read_exactly(request, chunk, want);
        if (run_feed(input, chunk, want) != 0) break;
        left -= want;
    }
    if (input >= 0) close(input);
    run_finish(pid);
}

int main(int argc, char **argv) {
    static struct change changes[256];
    size_t change_count = 0;
    int show = 0, keep_loader_variables = 0, i = 1;
    /* Static, so that what it holds stays reachable until the process
     * ends as the program did. */
    static struct request request;
    for (; i < argc; i++) {
        const char *argument = argv[i];
        int unset = strcmp(argument, "--unset") == 0;
        if (strcmp(argument, "--") == 0) {
            i++;
            if (request.path != NULL) break;
            if (i >= argc) usage();
            request.path = argv[i];
            continue;
        }
        if (strcmp(argument, "--show") == 0) {
            show = 1;
        } else if (strcmp(argument, "-L") == 0 || strcmp(argument, "--loader-env") == 0) {
            keep_loader_variables = 1;
        } else if (unset || strcmp(argument, "--set") == 0) {
            if (++i >= argc) usage();
            const char *equals = strchr(argv[i], '=');
            if (unset ? *argv[i] == '\0' || equals != NULL : equals == NULL || equals == argv[i]) {
                fprintf(stderr, "%s: %s %s: expected %s\n", program_name, argument, argv[i],
                        unset ? "NAME" : "NAME=VALUE");
                return 2;
            }
            if (change_count == sizeof changes / sizeof *changes) usage();
            changes[change_count++] = (struct change){unset, argv[i]};
        } else if (argument[0] == '-' && argument[1] != '\0') {
            usage();
        } else if (request.path == NULL) {
            request.path = argument;
        } else {
            break;
        }
    }
    if (request.path == NULL || (!show && i >= argc)) usage();
    read_request(&request);
    for (size_t c = 0; c < change_count; c++) apply_change(&request, &changes[c]);
    if (!keep_loader_variables) drop_loader_variables(&request);
    if (show) {
        show_request(&request);
        return fflush(stdout) == 0 ? 0 : 2;
    }
    replay(&request, argv + i);
}
