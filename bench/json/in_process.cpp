// The JSON benchmark in one process, built once per contender (two
// libraries in one program could clash: json-c and jansson both export
// json_object_get): it reads each body from standard input (a file, rewound
// before every parse), parses and validates it and takes the same three
// values. Prints one line per body, "BODY CONTENDER MB_PER_S", the best of
// ROUNDS rounds, each round as many parses as last at least MIN_MS
// milliseconds (MB is 10^6 bytes). Fails when the contender refuses a body
// or takes other values. BENCH_JSON_TAKE names the contender's function,
// BENCH_JSON_NAME its name; BENCH_JSON_TAKE_KEPT, when defined, a second
// way of it (simdjson's parser kept from body to body).
//
//   bench_json_in_process_CONTENDER [--rounds N] [--min-ms MS] BODY...
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_json.h"

extern "C" int BENCH_JSON_TAKE(FILE *in, struct wifi *out);
#ifdef BENCH_JSON_TAKE_KEPT
extern "C" int BENCH_JSON_TAKE_KEPT(FILE *in, struct wifi *out);
#endif

namespace {

struct contender {
    const char *name;
    int (*take)(FILE *in, struct wifi *out);
};

const contender contenders[] = {
    {BENCH_JSON_NAME, BENCH_JSON_TAKE},
#ifdef BENCH_JSON_TAKE_KEPT
    {BENCH_JSON_NAME "-kept", BENCH_JSON_TAKE_KEPT},
#endif
};

double now_seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One parse of the body on standard input; false when it was refused or
// gave other values than the body holds.
bool take_once(const contender &who) {
    struct wifi taken;
    rewind(stdin);
    if (who.take(stdin, &taken) != 0) return false;
    return std::strcmp(taken.ssid, "home-net") == 0 && taken.channel == 11 && taken.enabled == 1;
}

// Seconds per parse: the best of `rounds` rounds of `count` parses.
double best_seconds(const contender &who, int rounds, long count) {
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        double start = now_seconds();
        for (long i = 0; i < count; ++i) {
            if (!take_once(who)) return -1;
        }
        double each = (now_seconds() - start) / static_cast<double>(count);
        if (each < best) best = each;
    }
    return best;
}

// How many parses make a round of at least `min_ms`, from one timed parse.
long parses_per_round(const contender &who, double min_ms) {
    double start = now_seconds();
    if (!take_once(who)) return -1;
    double once = now_seconds() - start;
    long count = static_cast<long>(min_ms / 1000 / (once > 1e-7 ? once : 1e-7)) + 1;
    return count;
}

bool measure(const char *body, int rounds, double min_ms) {
    FILE *file = std::freopen(body, "rb", stdin);
    if (file == nullptr || std::fseek(stdin, 0, SEEK_END) != 0) {
        std::perror(body);
        return false;
    }
    long size = std::ftell(stdin);
    char length[32];
    std::snprintf(length, sizeof length, "%ld", size);
    setenv("CONTENT_LENGTH", length, 1);
    const char *name = std::strrchr(body, '/') != nullptr ? std::strrchr(body, '/') + 1 : body;
    for (const contender &who : contenders) {
        long count = parses_per_round(who, min_ms);
        double seconds = count > 0 ? best_seconds(who, rounds, count) : -1;
        if (seconds <= 0) {
            std::fprintf(stderr, "bench_json_in_process: %s: %s refused it or took other values\n",
                         body, who.name);
            return false;
        }
        std::printf("%s %s %.1f\n", name, who.name, static_cast<double>(size) / seconds / 1e6);
        std::fflush(stdout);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 5;
    double min_ms = 100;
    int first = 1;
    for (; first + 1 < argc && argv[first][0] == '-'; first += 2) {
        if (std::strcmp(argv[first], "--rounds") == 0)
            rounds = std::atoi(argv[first + 1]);
        else if (std::strcmp(argv[first], "--min-ms") == 0)
            min_ms = std::atof(argv[first + 1]);
        else
            break;
    }
    if (first >= argc || rounds < 1 || min_ms <= 0) {
        std::fprintf(stderr,
                     "usage: bench_json_in_process_CONTENDER [--rounds N] [--min-ms MS] BODY...\n");
        return 2;
    }
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", "application/json", 1);
    for (int i = first; i < argc; ++i) {
        if (!measure(argv[i], rounds, min_ms)) return 1;
    }
    return 0;
}
