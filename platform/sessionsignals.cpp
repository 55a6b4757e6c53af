#include "platform/sessionsignals.h"

#include "platform/procstat.h"
#include "platform/sessionprocess.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

const int guardedSignals[] = {SIGTERM, SIGHUP, SIGINT};

// A place holds nothing, a session whose first program is starting, or the
// session's number.
const int placeCount = 16;
const int freePlace = 0;
const int startingPlace = -1;

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the places");
// Shared with children between fork and exec, which write their session's
// number into their place as soon as they lead it; a private array when no
// shared memory can be had.
std::atomic<int> privatePlaces[placeCount];
std::atomic<int> *places = privatePlaces;
// The process that installed the handlers: a child between fork and exec
// still has them.
std::atomic<int> owner{0};
std::atomic<bool> ending{false};

// What one pass over the process table looks for.
struct Pass
{
    long long self = 0;
    int signal = 0; // 0: only counts
    bool starting = false;
    // Looks at this program's children, not at the sessions' programs.
    bool children = false;
    static const int capacity = 64;
    long long sessions[capacity] = {};
    int sessionCount = 0;
    int found = 0;
};

bool holds(const Pass &pass, long long session)
{
    for (int i = 0; i < pass.sessionCount; ++i) {
        if (pass.sessions[i] == session)
            return true;
    }
    return false;
}

void addSession(Pass &pass, long long session)
{
    if (!holds(pass, session) && pass.sessionCount < Pass::capacity)
        pass.sessions[pass.sessionCount++] = session;
}

// A session's number is that of its first program, a child of this
// program for as long as it exists.  Another process under the number got
// it anew once nothing of the session was left, and leads someone else's.
bool isOwnSession(long long session, long long self)
{
    const int folder = procstat::openProcessFolder(session);
    if (folder < 0)
        return true;
    procstat::Stat stat;
    const bool read = procstat::readStat(folder, &stat);
    ::close(folder);
    return !read || stat.parent == self;
}

void reach(Pass &pass, int folder, long long pid)
{
    ++pass.found;
    if (pass.signal != 0)
        procstat::signalThroughFolder(folder, pid, pass.signal);
}

// While a session starts, its number may not be known yet: every child of
// this program counts, each with the session it leads, or alone while it
// has not left this program's session yet.
void visit(long long pid, void *context)
{
    Pass &pass = *static_cast<Pass *>(context);
    const int folder = procstat::openProcessFolder(pid);
    if (folder < 0)
        return;
    procstat::Stat stat;
    if (procstat::readStat(folder, &stat) && !procstat::hasEnded(stat.state)) {
        if (!pass.children && holds(pass, stat.session))
            reach(pass, folder, pid);
        else if (pass.children && stat.parent == pass.self && stat.session == pid)
            addSession(pass, pid);
        else if (pass.children && stat.parent == pass.self)
            reach(pass, folder, pid);
    }
    ::close(folder);
}

// Signals every live program of the guarded sessions; how many there were.
int signalPass(int signal)
{
    Pass pass;
    pass.self = ::getpid();
    pass.signal = signal;
    for (int place = 0; place < placeCount; ++place) {
        const int value = places[place].load();
        if (value == startingPlace)
            pass.starting = true;
        else if (value > 0 && isOwnSession(value, pass.self))
            addSession(pass, value);
    }
    if (pass.starting) {
        pass.children = true;
        procstat::forEachProcess(visit, &pass);
        pass.children = false;
    }
    if (pass.sessionCount > 0)
        procstat::forEachProcess(visit, &pass);
    return pass.found;
}

long long nowMs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void sleepMs(long ms)
{
    timespec rest = {ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

// As Stop ends a session: asked first, killed after the grace.
void endGuardedSessions()
{
    if (signalPass(SIGTERM) == 0)
        return;
    const long long graceEnd = nowMs() + SessionProcess::graceMs;
    while (nowMs() < graceEnd) {
        sleepMs(10);
        if (signalPass(0) == 0)
            return;
    }
    // A program may start another one while the others are killed.
    const long long killEnd = nowMs() + SessionProcess::killPassMs;
    while (signalPass(SIGKILL) > 0 && nowMs() < killEnd)
        sleepMs(2);
}

[[noreturn]] void dieOf(int signal)
{
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void onSignal(int signal)
{
    const int self = int(::getpid());
    if (self != owner.load())
        dieOf(signal);
    // The program's work runs on its main thread, which must not go on while
    // the sessions end: the signal is handled there.
    if (::syscall(SYS_gettid) != self) {
        const int saved = errno;
        const bool passed = ::syscall(SYS_tgkill, self, self, signal) == 0;
        errno = saved;
        if (passed)
            return;
    }
    if (ending.exchange(true)) {
        // Another thread ends the sessions and then the program.
        for (;;)
            sleepMs(1000);
    }
    endGuardedSessions();
    dieOf(signal);
}

void installHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    void *shared = ::mmap(nullptr, sizeof(std::atomic<int>) * placeCount, PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared != MAP_FAILED) {
        auto *sharedPlaces = static_cast<std::atomic<int> *>(shared);
        for (int place = 0; place < placeCount; ++place)
            new (&sharedPlaces[place]) std::atomic<int>(freePlace);
        places = sharedPlaces;
    }
    owner.store(int(::getpid()));
    struct sigaction handler = {};
    handler.sa_handler = onSignal;
    sigemptyset(&handler.sa_mask);
    for (int signal : guardedSignals)
        sigaddset(&handler.sa_mask, signal);
    handler.sa_flags = SA_RESTART;
    for (int signal : guardedSignals) {
        struct sigaction current = {};
        if (::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
            && current.sa_handler == SIG_DFL)
            ::sigaction(signal, &handler, nullptr);
    }
}

bool isPlace(int place)
{
    return place >= 0 && place < placeCount;
}

} // namespace

int reserveGuardedSession()
{
    installHandlers();
    for (int place = 0; place < placeCount; ++place) {
        int expected = freePlace;
        if (places[place].compare_exchange_strong(expected, startingPlace))
            return place;
    }
    return -1;
}

void setGuardedSession(int place, qint64 session)
{
    if (isPlace(place))
        places[place].store(session > 0 ? int(session) : startingPlace);
}

void releaseGuardedSession(int place)
{
    if (isPlace(place))
        places[place].store(freePlace);
}

} // namespace platform
