// What one parse costs a program that stays running, against a CGI program
// that parses once and exits. For every input of the peer comparison, as a
// POST body, and for the three requests of the throughput comparison (a GET
// of 10 fields, POSTs of 200 bytes and of 64 KiB) it times CGI_save_env plus
// CGI_cleanup twice:
//
// - fresh: in a process started for that one request (fork and exec of this
//   program, the body on standard input, the request's variables as its
//   environment), as a CGI program parses;
// - loop: in one long-running process that has answered many requests of
//   every kind before, in a random order as a FastCGI responder sees them
//   (small GET forms, 200-byte and 64 KiB POSTs, cookies, refused requests,
//   uploads and the large inputs themselves), each request swapping the
//   environment and standard input as libfcgi's accept does.
//
//   plaincgi_loop_parse [--samples N] [--warmup N] [--gap N] [--dir DIR]
//
// The loop answers --warmup requests (default 300) before its first sample
// and --gap (default 3) random ones before each; each loop sample is
// followed by a fresh one of the same input, so that a pair sees the same
// machine. It prints, as a Markdown table, the median of N samples (default
// 31) of each, their ratio, the minor page faults of the median samples, how
// many pairs had the loop cost more, and the verdict (loop median no higher
// than fresh). The bodies go to DIR (default a new folder under TMPDIR,
// removed afterwards). GLIBC_TUNABLES, when set, is passed on to both kinds
// of process, to measure a deployment's malloc settings.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "inputs.h"
#include "plaincgi.h"

extern char **environ;

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
// The loop process reads the input to time next from this descriptor.
constexpr int command_fd = 3;
constexpr char boundary[] = "----loopparseboundary7MA4YWxkTrZu0gW";

// One kind of request: its variables and, for a POST, its body's file.
struct Kind {
    const char *name;
    bool measured;  // timed, not only part of the mix
    bool upload;    // taken in with CGI_save_form
    std::string body;
    std::vector<std::string> variables;
};

std::string multipart_body() {
    std::string body;
    const std::string open = std::string("--") + boundary + "\r\n";
    body += open + "Content-Disposition: form-data; name=\"title\"\r\n\r\nholiday\r\n";
    body += open + "Content-Disposition: form-data; name=\"note\"\r\n\r\n";
    body += bench::prose_text(2 * KiB) + "\r\n";
    body += open +
            "Content-Disposition: form-data; name=\"image\"; filename=\"a.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n";
    body += bench::plain_text(600 * KiB) + "\r\n";
    body += std::string("--") + boundary + "--\r\n";
    return body;
}

Kind post(const char *name, bool measured, std::string body) {
    Kind kind{name, measured, false, std::move(body), {"REQUEST_METHOD=POST"}};
    kind.variables.push_back("CONTENT_LENGTH=" + std::to_string(kind.body.size()));
    kind.variables.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
    return kind;
}

Kind get(const char *name, const std::string &query) {
    return {name, true, false, "", {"REQUEST_METHOD=GET", "QUERY_STRING=" + query}};
}

std::vector<Kind> make_kinds() {
    std::vector<Kind> kinds = {
        post("short_fields_1M", true, bench::short_fields(MiB)),
        post("short_fields_8M", true, bench::short_fields(8 * MiB)),
        post("escape_heavy_1M", true, bench::escape_heavy_fields(MiB)),
        post("long_plain_4M", true, bench::long_plain_value(4 * MiB)),
        post("long_prose_4M", true, bench::long_prose_value(4 * MiB)),
        // The throughput comparison's requests, timed too.
        get("get_10_fields", bench::short_fields(80)),
        post("post_200", true, bench::short_fields(200)),
        post("post_64K", true, bench::escape_heavy_fields(64 * KiB)),
    };
    Kind cookies = get("cookies", bench::short_fields(40));
    cookies.measured = false;
    cookies.variables.push_back("HTTP_COOKIE=session=0123456789abcdef; theme=dark; lang=en");
    kinds.push_back(cookies);
    // Claims twice the bytes it sends: refused with CGI_ERR_LENGTH.
    Kind refused = post("refused", false, bench::short_fields(64 * KiB));
    refused.variables[1] = "CONTENT_LENGTH=" + std::to_string(2 * refused.body.size());
    kinds.push_back(refused);
    Kind upload = post("upload", false, multipart_body());
    upload.upload = true;
    upload.variables[2] = std::string("CONTENT_TYPE=multipart/form-data; boundary=") + boundary;
    kinds.push_back(upload);
    return kinds;
}

std::string body_path(const std::string &dir, const Kind &kind) {
    return dir + "/" + kind.name + ".body";
}

bool write_bodies(const std::string &dir, const std::vector<Kind> &kinds) {
    for (const Kind &kind : kinds) {
        FILE *file = std::fopen(body_path(dir, kind).c_str(), "wb");
        if (file == nullptr) return false;
        const bool written =
            std::fwrite(kind.body.data(), 1, kind.body.size(), file) == kind.body.size();
        if (std::fclose(file) != 0 || !written) return false;
    }
    return true;
}

double now_ns() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) * 1e9 + static_cast<double>(time.tv_nsec);
}

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// One timed parse of the request the environment and standard input hold.
struct Sample {
    double ns;
    long faults;
};

Sample timed_parse() {
    const long faults = minor_faults();
    const double start = now_ns();
    const int taken = CGI_save_env();
    CGI_cleanup();
    const double ns = now_ns() - start;
    if (taken != CGI_OK) {
        std::fprintf(stderr, "a measured request was refused (%d)\n", taken);
        std::exit(1);
    }
    return {ns, minor_faults() - faults};
}

// --- the long-running process ---

struct Prepared {
    const Kind *kind;
    std::vector<char *> environment;
    int body = -1;
};

std::vector<Prepared> prepare(const std::string &dir, std::vector<Kind> &kinds) {
    std::vector<Prepared> prepared;
    for (Kind &kind : kinds) {
        Prepared request{&kind, {}, open(body_path(dir, kind).c_str(), O_RDONLY)};
        if (request.body < 0) std::exit(1);
        for (std::string &variable : kind.variables) request.environment.push_back(variable.data());
        request.environment.push_back(nullptr);
        prepared.push_back(std::move(request));
    }
    return prepared;
}

// Makes `request` the current one, as an accept call does: its own
// environment, its body at the start of standard input.
void enter(const Prepared &request) {
    environ = const_cast<char **>(request.environment.data());
    dup2(request.body, STDIN_FILENO);
    std::fseek(stdin, 0, SEEK_SET);
    std::clearerr(stdin);
}

// Answers a request of any kind about as a program would.
void answer(const Prepared &request) {
    enter(request);
    const int taken = request.kind->upload ? CGI_save_form() : CGI_save_env();
    if (taken == CGI_OK) {
        CGI_plain_setup();
        CGI_print_html_escaped(CGI_get_value("k1"));
        CGI_print_html_escaped(CGI_find_cookie("session"));
        if (CGI_number_of_parameters() < 100) CGI_json_form();
    }
    CGI_cleanup();
}

// Answers `warmup` requests, then for each input index read from the
// command pipe `gap` more and the timed parse of that input, whose figures
// it writes to standard error, one line each.
int run_loop(const std::string &dir, int warmup, int gap) {
    std::vector<Kind> kinds = make_kinds();
    for (Kind &kind : kinds) std::string().swap(kind.body);  // the files hold them
    const std::vector<Prepared> requests = prepare(dir, kinds);
    std::srand(12);
    auto any_request = [&] {
        answer(requests[static_cast<std::size_t>(std::rand()) % requests.size()]);
    };
    for (int i = 0; i < warmup; ++i) any_request();
    std::fputs("ready\n", stderr);
    for (unsigned char which = 0; read(command_fd, &which, 1) == 1;) {
        if (which >= requests.size() || !requests[which].kind->measured) return 1;
        for (int i = 0; i < gap; ++i) any_request();
        enter(requests[which]);
        const Sample result = timed_parse();
        std::fprintf(stderr, "%.0f %ld\n", result.ns, result.faults);
    }
    return 0;
}

// --- the fresh process ---

int run_fresh() {
    const Sample result = timed_parse();
    std::fprintf(stderr, "%.0f %ld\n", result.ns, result.faults);
    return 0;
}

// --- the driver ---

struct Child {
    pid_t pid;
    FILE *report;  // its standard error
    int commands;  // its command pipe, or -1
};

// Starts this program again with `arguments`, the environment `variables`,
// standard input from `input` (or /dev/null), standard output to /dev/null
// and, when `commands` is set, a command pipe.
Child start_child(const std::vector<std::string> &arguments,
                  const std::vector<std::string> &variables, const std::string &input,
                  bool commands) {
    std::fflush(stdout);
    int report[2], command[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) != 0 || (commands && pipe2(command, O_CLOEXEC) != 0)) std::exit(1);
    const pid_t child = fork();
    if (child < 0) std::exit(1);
    if (child == 0) {
        const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0) _exit(1);
        // dup2 clears close-on-exec on the copies, which the child keeps.
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(report[1], STDERR_FILENO);
        if (commands) dup2(command[0], command_fd);
        std::vector<char *> argv{const_cast<char *>("plaincgi_loop_parse")};
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (const std::string &variable : variables)
            envp.push_back(const_cast<char *>(variable.c_str()));
        envp.push_back(nullptr);
        execve("/proc/self/exe", argv.data(), envp.data());
        _exit(127);
    }
    close(report[1]);
    if (commands) close(command[0]);
    return {child, fdopen(report[0], "r"), command[1]};
}

// Reads the child's next report line as a sample.
bool next_sample(const Child &child, Sample *sample) {
    char line[128];
    return std::fgets(line, sizeof line, child.report) != nullptr &&
           std::sscanf(line, "%lf %ld", &sample->ns, &sample->faults) == 2;
}

bool finish(const Child &child) {
    if (child.commands >= 0) close(child.commands);
    std::fclose(child.report);
    int status = 0;
    return waitpid(child.pid, &status, 0) == child.pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The C library's settings of this run (GLIBC_TUNABLES, read when a process
// starts), which both kinds of process get: a deployment sets them for its
// CGI programs and its responders alike.
std::vector<std::string> malloc_settings() {
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables == nullptr) return {};
    return {std::string("GLIBC_TUNABLES=") + tunables};
}

struct Figures {
    std::vector<double> fresh_ns, loop_ns;
    std::vector<long> fresh_faults, loop_faults;
};

// The median sample's time and faults (the faults of the sample whose time
// is the median).
std::pair<double, long> median(const std::vector<double> &ns, const std::vector<long> &faults) {
    std::vector<std::size_t> order(ns.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return ns[a] < ns[b]; });
    const std::size_t middle = order[order.size() / 2];
    return {ns[middle], faults[middle]};
}

std::string duration(double ns) {
    char text[32];
    if (ns < 1e6)
        std::snprintf(text, sizeof text, "%.1f us", ns / 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    return text;
}

int measure(const std::string &dir, const std::vector<Kind> &kinds, int samples, int warmup,
            int gap) {
    std::vector<Figures> figures(kinds.size());
    std::vector<unsigned char> measured;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i].measured) measured.push_back(static_cast<unsigned char>(i));
    std::fprintf(stderr,
                 "one long-running process: %d requests of every kind, then %d before each "
                 "sample; a fresh process after each sample; %d samples per input\n",
                 warmup, gap, samples);
    const Child loop = start_child({"--loop", dir, std::to_string(warmup), std::to_string(gap)},
                                   malloc_settings(), "", true);
    char ready[16];
    if (std::fgets(ready, sizeof ready, loop.report) == nullptr) return 1;
    // Each loop sample is followed by a fresh one of the same input, and the
    // inputs take turns in a shuffled order, so that both see the same
    // machine.
    std::srand(7);
    for (int sample = 0; sample < samples; ++sample) {
        for (std::size_t i = measured.size(); i > 1; --i)
            std::swap(measured[i - 1], measured[static_cast<std::size_t>(std::rand()) % i]);
        for (const unsigned char which : measured) {
            Sample in_loop{}, fresh{};
            if (write(loop.commands, &which, 1) != 1 || !next_sample(loop, &in_loop)) return 1;
            std::vector<std::string> variables = kinds[which].variables;
            for (const std::string &setting : malloc_settings()) variables.push_back(setting);
            const Child once =
                start_child({"--fresh"}, variables, body_path(dir, kinds[which]), false);
            if (!next_sample(once, &fresh) || !finish(once)) return 1;
            figures[which].loop_ns.push_back(in_loop.ns);
            figures[which].loop_faults.push_back(in_loop.faults);
            figures[which].fresh_ns.push_back(fresh.ns);
            figures[which].fresh_faults.push_back(fresh.faults);
        }
    }
    if (!finish(loop)) return 1;
    std::printf(
        "| input | fresh process | in the loop | loop/fresh | minor faults, fresh | "
        "minor faults, loop | pairs where the loop cost more | loop no costlier than fresh |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---|\n");
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (!kinds[i].measured) continue;
        const auto [fresh, fresh_faults] = median(figures[i].fresh_ns, figures[i].fresh_faults);
        const auto [in_loop, loop_faults] = median(figures[i].loop_ns, figures[i].loop_faults);
        const bool met = in_loop <= fresh;
        int costlier = 0;
        for (std::size_t k = 0; k < figures[i].loop_ns.size(); ++k)
            costlier += figures[i].loop_ns[k] > figures[i].fresh_ns[k] ? 1 : 0;
        std::printf("| %s | %s | %s | %.2f | %ld | %ld | %d of %d | %s |\n", kinds[i].name,
                    duration(fresh).c_str(), duration(in_loop).c_str(), in_loop / fresh,
                    fresh_faults, loop_faults, costlier, samples, met ? "yes" : "NO");
    }
    std::printf(
        "\nMedians of %d samples; the loop answered %d requests of every kind first and "
        "%d more before each sample; a pair is a loop sample and the fresh one that followed "
        "it.\n",
        samples, warmup, gap);
    return 0;
}

int drive(const std::string &dir, int samples, int warmup, int gap, bool remove_dir) {
    const std::vector<Kind> kinds = make_kinds();
    const bool written = write_bodies(dir, kinds);
    const int result = written ? measure(dir, kinds, samples, warmup, gap) : 1;
    if (remove_dir) {
        for (const Kind &kind : kinds) unlink(body_path(dir, kind).c_str());
        rmdir(dir.c_str());
    }
    if (!written) {
        std::fprintf(stderr, "cannot write the bodies into %s\n", dir.c_str());
        return 1;
    }
    return result;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--fresh") == 0) return run_fresh();
    if (argc == 5 && std::strcmp(argv[1], "--loop") == 0)
        return run_loop(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    int samples = 31, warmup = 300, gap = 3;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--samples") == 0)
            samples = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--warmup") == 0)
            warmup = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--gap") == 0)
            gap = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
        else
            argc = -1;
    }
    if (argc < 0 || argc % 2 == 0 || samples < 1 || warmup < 0 || gap < 0) {
        std::fprintf(stderr, "usage: %s [--samples N] [--warmup N] [--gap N] [--dir DIR]\n",
                     argv[0]);
        return 2;
    }
    const bool own_dir = dir.empty();
    if (own_dir) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/plaincgi-loop-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return 1;
        dir = pattern;
    }
    return drive(dir, samples, warmup, gap, own_dir);
}
