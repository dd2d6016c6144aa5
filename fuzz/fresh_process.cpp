#include "fresh_process.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "support.h"

// The sanitizers' hook for their last words, which libFuzzer sets to save
// the input it is running; absent without a sanitizer.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));

namespace fuzz {
namespace {

// A frame is a 32-bit length in host order and that many bytes; the length
// no_answer says the work's process failed.
constexpr std::uint32_t no_answer = 0xFFFFFFFF;

bool send_all(int socket, const void *bytes, std::size_t length) {
    const auto *p = static_cast<const char *>(bytes);
    while (length != 0) {
        // MSG_NOSIGNAL: a peer that is gone is an error here, not a SIGPIPE.
        const ssize_t sent = send(socket, p, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        p += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool receive_all(int socket, void *bytes, std::size_t length) {
    auto *p = static_cast<char *>(bytes);
    while (length != 0) {
        // libFuzzer's timer interrupts a wait once a second.
        const ssize_t got = recv(socket, p, length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

bool send_frame(int socket, std::string_view text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    return send_all(socket, &length, sizeof length) && send_all(socket, text.data(), text.size());
}

// False at the end of the stream; `*failed` is set for a no_answer frame.
bool receive_frame(int socket, std::string *text, bool *failed) {
    std::uint32_t length = 0;
    if (!receive_all(socket, &length, sizeof length)) return false;
    *failed = length == no_answer;
    if (*failed) return true;
    text->resize(length);
    return receive_all(socket, text->data(), length);
}

// In the helper, a failure is no longer libFuzzer's to report: its handlers
// would save the input it was running when the helper was forked, not the
// one that failed. A failing grandchild just dies, the fuzzer sees that and
// fails on the input it is running. The sanitizers still print their report.
void leave_failures_to_the_fuzzer() {
    if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(nullptr);
    for (const int signal : {SIGABRT, SIGILL, SIGINT, SIGTERM, SIGXFSZ, SIGUSR1, SIGUSR2})
        std::signal(signal, SIG_DFL);
}

// The helper: one grandchild per frame, which answers on the socket itself;
// the helper answers for one that did not end cleanly. Ends when the fuzzer
// closes its end.
[[noreturn]] void serve(int socket, Work work) {
    std::string input;
    bool failed = false;
    while (receive_frame(socket, &input, &failed)) {
        const pid_t child = fork();
        if (child == 0) {
            const bool sent = send_frame(socket, work(input));
            _exit(sent ? 0 : 1);
        }
        int status = 0;
        const bool clean = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                           WEXITSTATUS(status) == 0;
        if (!clean && !send_all(socket, &no_answer, sizeof no_answer)) break;
    }
    _exit(0);
}

}  // namespace

FreshProcess::FreshProcess(Work work) {
    int ends[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    const pid_t helper = fork();
    FUZZ_CHECK(helper >= 0);
    if (helper == 0) {
        close(ends[0]);
        leave_failures_to_the_fuzzer();
        serve(ends[1], work);
    }
    close(ends[1]);
    socket_ = ends[0];
}

std::optional<std::string> FreshProcess::run(std::string_view input) {
    FUZZ_CHECK(send_frame(socket_, input));
    std::string text;
    bool failed = false;
    FUZZ_CHECK(receive_frame(socket_, &text, &failed));
    if (failed) return std::nullopt;
    return text;
}

}  // namespace fuzz
