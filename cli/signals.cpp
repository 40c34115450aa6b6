#include "signals.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#if defined(_WIN32)
#include "wide.hpp"
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace morvex::cli {
namespace {

volatile std::sig_atomic_t g_stop = 0;

// The leftover file's name as the system's call to remove it takes it, made when it is set:
// removing may not allocate.
#if defined(_WIN32)
wchar_t g_leftover[4096];
#else
char g_leftover[4096];
#endif
volatile std::sig_atomic_t g_hasLeftover = 0;

#if !defined(_WIN32)
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

pthread_t g_main;
// Set while a signal taken by another thread is passed on to the main thread.
volatile std::sig_atomic_t g_passing = 0;

// The reader of standard output has gone: the leftover file goes, then SIGPIPE ends the command
// as it would have.
extern "C" void onBrokenPipe(int signal) {
    removeLeftover();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

extern "C" void onStopSignal(int signal) {
    const bool main = pthread_equal(pthread_self(), g_main) != 0;
    if (main && g_passing != 0) {
        g_passing = 0;  // the one passed on below: it only interrupts a wait
        return;
    }
    if (g_stop != 0) {
        // A second signal while the first is being acted on (a reader that takes no more,
        // say): it ends the command at once, without the half-written file.
        removeLeftover();
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_stop = signal;
    // A read or poll of the main thread returns early (EINTR) only for a signal taken there.
    if (!main) {
        g_passing = 1;
        pthread_kill(g_main, signal);
    }
}
#endif

}  // namespace

void catchStopSignals() {
#if !defined(_WIN32)
    g_main = pthread_self();
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
    // No SA_RESTART: a blocking read returns, so that reading stops at once.
    action.sa_flags = 0;
    for (const int signal : kStopSignals) {
        // A signal ignored by whoever started the command (nohup) stays ignored.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    struct sigaction pipe {};
    if (sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL) {
        pipe.sa_handler = onBrokenPipe;
        sigemptyset(&pipe.sa_mask);
        pipe.sa_flags = SA_RESTART;
        sigaction(SIGPIPE, &pipe, nullptr);
    }
#endif
}

void setLeftover(const std::string& path) {
#if defined(_WIN32)
    const std::wstring name = widened(path);
#else
    const std::string& name = path;
#endif
    if (name.size() >= std::size(g_leftover)) return;
    std::memcpy(g_leftover, name.c_str(), (name.size() + 1) * sizeof g_leftover[0]);
    g_hasLeftover = 1;
}

void clearLeftover() {
    g_hasLeftover = 0;
}

void removeLeftover() noexcept {
    // Forgotten only once gone: a handler that cuts in before then removes it all the same (a
    // second remove finds nothing).
    if (g_hasLeftover == 0) return;
#if defined(_WIN32)
    _wremove(g_leftover);
#else
    ::unlink(g_leftover);
#endif
    g_hasLeftover = 0;
}

int stopSignal() {
    return g_stop;
}

void endByStopSignal() {
#if !defined(_WIN32)
    const int signal = g_stop;
    if (signal == 0) return;
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
#endif
}

}  // namespace morvex::cli
