// The request loop of the FastCGI library: CGI_accept() finishes the request
// that was answered and takes the next one from libfcgi. A program started as
// plain CGI (no listening socket on standard input) runs the loop once, as
// with the CGI library.
//
// Stopping: SIGTERM and SIGUSR1 (the signals spawn-fcgi, systemd, mod_fcgid
// and libfcgi's own convention use) ask the responder to stop. They are
// blocked while a request is answered, so that no read or write of it is cut
// short, and let in only while CGI_accept() waits for the next request; the
// request in hand is always finished first. A program that handles either
// signal itself keeps its handler.
#include <cerrno>
#include <csignal>

#include <poll.h>
#include <unistd.h>

#include "fastcgi_request.h"
#include "io.h"
#include "plaincgi.h"

namespace plaincgi {
namespace {

using fastcgi::current;

// Where a FastCGI server hands a responder its listening socket.
constexpr int listening_socket = 0;

enum class Loop : unsigned char { unstarted, cgi_request, cgi_done, fastcgi };

// The request loop's state.
struct LoopState {
    Loop step;
    volatile std::sig_atomic_t stop_asked;
    // The stop signals whose handler is the library's, and the signal mask
    // to wait with: the program's own, with those let in.
    sigset_t stop_signals;
    sigset_t waiting_mask;
    // The library's action for them: note_stop, no flags (no SA_RESTART: a
    // signal ends the wait for the next request), no signal blocked while
    // it runs.
    struct sigaction stop_action;
};
LoopState state;

void note_stop(int) { state.stop_asked = 1; }

bool has_default_action(int signal_number) {
    struct sigaction action;
    // A query that fails (none does, for these two) leaves it to the program.
    action.sa_handler = SIG_IGN;
    sigaction(signal_number, nullptr, &action);
    return action.sa_handler == SIG_DFL;
}

void take_stop_signal(int signal_number) {
    sigaction(signal_number, &state.stop_action, nullptr);
    sigaddset(&state.stop_signals, signal_number);
}

// Takes over the stop signals the program left at their default action.
// libfcgi installs a SIGUSR1 handler of its own over a default one when it
// starts, after which the reads of the request in hand fail: a body still
// arriving when the signal came is cut short, silently (measured with a
// hand-written libfcgi responder: half of a 40 KB body). So the actions are
// asked before libfcgi starts, and taken over after.
void take_stop_signals(bool term_default, bool usr1_default) {
    sigemptyset(&state.stop_signals);
    sigemptyset(&state.stop_action.sa_mask);
    state.stop_action.sa_flags = 0;
    state.stop_action.sa_handler = note_stop;
    if (term_default) take_stop_signal(SIGTERM);
    if (usr1_default) take_stop_signal(SIGUSR1);
    // The program's own mask, which leaves both signals unblocked unless it
    // blocked them itself: then they stay blocked while waiting, too.
    sigprocmask(SIG_BLOCK, &state.stop_signals, &state.waiting_mask);
}

void start() {
    const bool term_default = has_default_action(SIGTERM);
    const bool usr1_default = has_default_action(SIGUSR1);
    // FCGX_IsCGI() sets libfcgi up, too.
    if (FCGX_IsCGI()) {
        state.step = Loop::cgi_request;
        return;
    }
    FCGX_InitRequest(&current.request, listening_socket, FCGI_FAIL_ACCEPT_ON_INTR);
    take_stop_signals(term_default, usr1_default);
    state.step = Loop::fastcgi;
}

// Reads what the program left of the body: a web server that is still
// sending it would otherwise see its connection reset, and a broken answer.
void drain_body() {
    char scrap[1024];
    while (io::read(scrap, sizeof scrap) == sizeof scrap) {
    }
}

void finish_request() {
    if (!current.open) return;
    // The table and everything else that may point into the request's
    // parameters go before the parameters do.
    CGI_cleanup();
    drain_body();
    current.open = false;
    FCGX_Finish_r(&current.request);
}

// Accepts with the stop signals let in, too: another responder on the same
// socket may have taken the connection that woke this one. libfcgi answers a
// failed accept() with its negated errno.
int accept_next() {
    sigprocmask(SIG_UNBLOCK, &state.stop_signals, nullptr);
    int accepted = -1;
    if (state.stop_asked == 0) accepted = FCGX_Accept_r(&current.request);
    sigprocmask(SIG_BLOCK, &state.stop_signals, nullptr);
    return accepted;
}

// Finishes the request in hand, then waits with the stop signals let in
// until the next one is there to accept, on the connection the server kept
// or on the listening socket, and accepts it. False when a stop was asked
// for, or accepting failed. A kept connection that the server closes is
// closed here: libfcgi would notice only inside FCGX_Accept_r() and go on
// to wait on the listening socket there, out of reach of a stop signal that
// came meanwhile.
bool next_request() {
    finish_request();
    while (state.stop_asked == 0) {
        const bool kept = current.request.ipcFd >= 0;
        pollfd waiting = {kept ? current.request.ipcFd : current.request.listen_sock,
                          POLLIN | POLLRDHUP, 0};
        const int ready = ppoll(&waiting, 1, nullptr, &state.waiting_mask);
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0 && kept && (waiting.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            close(current.request.ipcFd);
            current.request.ipcFd = -1;
            continue;
        }
        // A fault of ppoll() is accept's to report.
        const int accepted = accept_next();
        if (accepted >= 0) {
            current.open = true;
            return true;
        }
        if (accepted != -EINTR) break;
    }
    return false;
}

}  // namespace
}  // namespace plaincgi

using namespace plaincgi;

// After the last request, and in a program started as plain CGI after its
// one request, the loop ends with the library in its initial state.
extern "C" PLAINCGI_API int CGI_accept(void) {
    if (state.step == Loop::unstarted) start();
    switch (state.step) {
        case Loop::cgi_request: state.step = Loop::cgi_done; return 1;
        case Loop::fastcgi:
            if (next_request()) return 1;
            // A stop came, or accepting failed: no further request.
            state.step = Loop::cgi_done;
            break;
        default: break;
    }
    CGI_cleanup();
    return 0;
}
