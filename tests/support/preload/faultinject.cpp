// A fault at one chosen file-system call of a child program: loaded with
// LD_PRELOAD, it counts the calls that change files below a folder and, at the
// one named, kills the process (a real SIGKILL, as a crash would end it) or
// fails the call with an errno.  Driven by the environment:
//   VORN_FAULT_PREFIX  calls on paths below it (or on it) count (nothing
//                      happens without it)
//   VORN_FAULT_ALSO    a second such folder, on another file system, say
//   VORN_FAULT_SKIP    calls on paths that hold one of these texts (by
//                      comma) do not count
//   VORN_FAULT_KINDS   the kinds that count, by comma: rename, link, symlink,
//                      unlink, rmdir, mkdir, chmod (of a path or an open
//                      file), open (for writing), write (the first write to
//                      a file since it was opened), fsync (fsync or
//                      fdatasync of a file or folder, syncfs of the file
//                      system that holds one); "*" all;
//                      default "rename,link,symlink,unlink,rmdir,write"
//   VORN_FAULT_LOG     a file that gets "<n> <kind> <path>[ <- <source>]" per
//                      counted call
//   VORN_FAULT_AT      acts at the n-th counted call
//   VORN_FAULT_MATCH   or "<kind>:<text>:<k>": acts at the k-th counted call
//                      of that kind ("*" any) whose path holds the text
//   VORN_FAULT_ERRNO   fails the call with this errno (ENOSPC, EACCES, EIO,
//                      EPERM, EROFS, EDQUOT or a number) instead of killing
//   VORN_FAULT_REPEAT  with an errno: every later call that VORN_FAULT_MATCH
//                      names fails too
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Config
{
    bool active = false;
    char prefix[4096] = {};
    char also[4096] = {};
    char skip[4096] = {};
    char kinds[256] = {};
    int logFd = -1;
    long at = 0;
    char matchKind[32] = {};
    char matchText[4096] = {};
    long matchOccurrence = 0;
    int error = 0; // 0: kill
    bool repeat = false;
};

Config config;
pthread_once_t once = PTHREAD_ONCE_INIT;
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
long counted = 0;
long matched = 0;
bool failing = false;
// Per descriptor: 0 not seen since it was opened, 1 written or of no interest.
unsigned char seenFd[65536];

template<typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

ssize_t rawWrite(int fd, const void *buf, size_t n)
{
    static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    return real(fd, buf, n);
}

int errnoByName(const char *name)
{
    struct Known
    {
        const char *name;
        int value;
    };
    static const Known known[] = {{"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EIO", EIO},
                                  {"EPERM", EPERM},   {"EROFS", EROFS},   {"EDQUOT", EDQUOT}};
    for (const Known &k : known) {
        if (std::strcmp(k.name, name) == 0)
            return k.value;
    }
    return std::atoi(name);
}

void copyEnv(const char *name, char *out, size_t size)
{
    const char *value = std::getenv(name);
    if (value)
        std::snprintf(out, size, "%s", value);
}

void configure()
{
    copyEnv("VORN_FAULT_PREFIX", config.prefix, sizeof config.prefix);
    if (!config.prefix[0])
        return;
    copyEnv("VORN_FAULT_ALSO", config.also, sizeof config.also);
    copyEnv("VORN_FAULT_SKIP", config.skip, sizeof config.skip);
    std::snprintf(config.kinds, sizeof config.kinds, "%s", "rename,link,symlink,unlink,rmdir,write");
    copyEnv("VORN_FAULT_KINDS", config.kinds, sizeof config.kinds);
    if (const char *log = std::getenv("VORN_FAULT_LOG")) {
        static auto realOpen = next<int (*)(const char *, int, ...)>("open");
        config.logFd = realOpen(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    if (const char *at = std::getenv("VORN_FAULT_AT"))
        config.at = std::atol(at);
    if (const char *match = std::getenv("VORN_FAULT_MATCH")) {
        // kind:text:occurrence; the text may hold ":" itself.
        const char *first = std::strchr(match, ':');
        const char *last = std::strrchr(match, ':');
        if (first && last && last > first) {
            std::snprintf(config.matchKind, sizeof config.matchKind, "%.*s", int(first - match), match);
            std::snprintf(config.matchText, sizeof config.matchText, "%.*s", int(last - first - 1), first + 1);
            config.matchOccurrence = std::atol(last + 1);
        }
    }
    if (const char *error = std::getenv("VORN_FAULT_ERRNO"))
        config.error = errnoByName(error);
    config.repeat = std::getenv("VORN_FAULT_REPEAT") != nullptr;
    config.active = true;
}

bool hasKind(const char *kind)
{
    if (std::strcmp(config.kinds, "*") == 0)
        return true;
    const size_t n = std::strlen(kind);
    for (const char *p = config.kinds; (p = std::strstr(p, kind)) != nullptr; p += n) {
        const bool starts = p == config.kinds || p[-1] == ',';
        if (starts && (p[n] == ',' || p[n] == '\0'))
            return true;
    }
    return false;
}

bool skipped(const char *path)
{
    for (const char *p = config.skip; *p;) {
        const char *end = std::strchr(p, ',');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        if (n > 0) {
            char text[4096];
            std::snprintf(text, sizeof text, "%.*s", int(n), p);
            if (std::strstr(path, text))
                return true;
        }
        p += n + (end ? 1 : 0);
    }
    return false;
}

// Below the folder, or that folder itself.
bool belowFolder(const char *path, const char *folder)
{
    const size_t n = std::strlen(folder);
    const bool itself = n > 1 && folder[n - 1] == '/' && std::strlen(path) == n - 1;
    return n > 0 && std::strncmp(path, folder, itself ? n - 1 : n) == 0;
}

bool below(const char *path)
{
    return path && (belowFolder(path, config.prefix) || belowFolder(path, config.also)) && !skipped(path);
}

bool contains(const char *path, const char *text)
{
    return path && std::strstr(path, text);
}

void pathOfFd(int fd, char *out, size_t size)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = '\0';
}

// The absolute form of a path given to a call (relative to dirfd or the
// working directory).
void absolute(int dirfd, const char *path, char *out, size_t size)
{
    out[0] = '\0';
    if (!path)
        return;
    if (path[0] == '/') {
        std::snprintf(out, size, "%s", path);
        return;
    }
    char base[4096] = {};
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base))
            base[0] = '\0';
    } else {
        pathOfFd(dirfd, base, sizeof base);
    }
    std::snprintf(out, size, "%s/%s", base, path);
}

// Decides on one call; returns the errno to fail it with, or 0 to let it
// run.  A kill does not return.
int consider(const char *kind, const char *path, const char *other = nullptr, bool countable = true)
{
    pthread_once(&once, configure);
    if (!config.active || !(below(path) || below(other)))
        return 0;
    pthread_mutex_lock(&lock);
    const bool kindMatches = config.matchKind[0]
        && (std::strcmp(config.matchKind, "*") == 0 || std::strcmp(config.matchKind, kind) == 0);
    const bool textMatches = kindMatches && (contains(path, config.matchText) || contains(other, config.matchText));
    int result = 0;
    if (failing && config.repeat && textMatches) {
        result = config.error;
    } else if (countable && hasKind(kind)) {
        const long n = ++counted;
        if (config.logFd >= 0) {
            char line[9000];
            const int len = other ? std::snprintf(line, sizeof line, "%ld %s %s <- %s\n", n, kind, path, other)
                                  : std::snprintf(line, sizeof line, "%ld %s %s\n", n, kind, path);
            if (len > 0)
                rawWrite(config.logFd, line, size_t(len) < sizeof line ? size_t(len) : sizeof line - 1);
        }
        bool hit = config.at > 0 && n == config.at;
        if (textMatches && ++matched == config.matchOccurrence)
            hit = true;
        if (hit) {
            if (!config.error)
                kill(getpid(), SIGKILL);
            failing = true;
            result = config.error;
        }
    }
    pthread_mutex_unlock(&lock);
    return result;
}

// Decides on a call that names one path.
int checkOne(const char *kind, int dir, const char *path)
{
    char full[4096];
    absolute(dir, path, full, sizeof full);
    return consider(kind, full);
}

// Decides on a call that names a target and where it comes from.
int checkPair(const char *kind, int fromDir, const char *from, int toDir, const char *to)
{
    char target[4096], source[4096];
    absolute(toDir, to, target, sizeof target);
    absolute(fromDir, from, source, sizeof source);
    return consider(kind, target, source);
}

int fail(int error)
{
    errno = error;
    return -1;
}

bool writesTo(int flags)
{
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

int openChecked(int dirfd, const char *path, int flags)
{
    return writesTo(flags) ? checkOne("open", dirfd, path) : 0;
}

void forgetFd(int fd)
{
    if (fd >= 0 && fd < int(sizeof seenFd))
        seenFd[fd] = 0;
}

// The rest of an open call once it may run.
template<typename Call>
int opened(int error, Call call)
{
    if (error)
        return fail(error);
    const int fd = call();
    forgetFd(fd);
    return fd;
}

// A sync of a file or folder once it may run.
int synced(int fd, int (*real)(int))
{
    char path[4096];
    pathOfFd(fd, path, sizeof path);
    if (const int e = consider("fsync", path))
        return fail(e);
    return real(fd);
}

} // namespace

extern "C" {

int rename(const char *from, const char *to)
{
    static auto real = next<int (*)(const char *, const char *)>("rename");
    if (const int e = checkPair("rename", AT_FDCWD, from, AT_FDCWD, to))
        return fail(e);
    return real(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    static auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    if (const int e = checkPair("rename", fromDir, from, toDir, to))
        return fail(e);
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    static auto real = next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    if (const int e = checkPair("rename", fromDir, from, toDir, to))
        return fail(e);
    return real(fromDir, from, toDir, to, flags);
}

int link(const char *from, const char *to)
{
    static auto real = next<int (*)(const char *, const char *)>("link");
    if (const int e = checkPair("link", AT_FDCWD, from, AT_FDCWD, to))
        return fail(e);
    return real(from, to);
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    static auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    if (const int e = checkPair("link", fromDir, from, toDir, to))
        return fail(e);
    return real(fromDir, from, toDir, to, flags);
}

int symlink(const char *target, const char *path)
{
    static auto real = next<int (*)(const char *, const char *)>("symlink");
    if (const int e = checkOne("symlink", AT_FDCWD, path))
        return fail(e);
    return real(target, path);
}

int unlink(const char *path)
{
    static auto real = next<int (*)(const char *)>("unlink");
    if (const int e = checkOne("unlink", AT_FDCWD, path))
        return fail(e);
    return real(path);
}

int unlinkat(int dir, const char *path, int flags)
{
    static auto real = next<int (*)(int, const char *, int)>("unlinkat");
    if (const int e = checkOne((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", dir, path))
        return fail(e);
    return real(dir, path, flags);
}

int rmdir(const char *path)
{
    static auto real = next<int (*)(const char *)>("rmdir");
    if (const int e = checkOne("rmdir", AT_FDCWD, path))
        return fail(e);
    return real(path);
}

int mkdir(const char *path, mode_t mode)
{
    static auto real = next<int (*)(const char *, mode_t)>("mkdir");
    if (const int e = checkOne("mkdir", AT_FDCWD, path))
        return fail(e);
    return real(path, mode);
}

int chmod(const char *path, mode_t mode)
{
    static auto real = next<int (*)(const char *, mode_t)>("chmod");
    if (const int e = checkOne("chmod", AT_FDCWD, path))
        return fail(e);
    return real(path, mode);
}

int fchmodat(int dir, const char *path, mode_t mode, int flags)
{
    static auto real = next<int (*)(int, const char *, mode_t, int)>("fchmodat");
    if (const int e = checkOne("chmod", dir, path))
        return fail(e);
    return real(dir, path, mode, flags);
}

int fchmod(int fd, mode_t mode)
{
    static auto real = next<int (*)(int, mode_t)>("fchmod");
    char path[4096];
    pathOfFd(fd, path, sizeof path);
    if (const int e = consider("chmod", path))
        return fail(e);
    return real(fd, mode);
}

int open(const char *path, int flags, ...)
{
    static auto real = next<int (*)(const char *, int, ...)>("open");
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_t(va_arg(ap, int));
    va_end(ap);
    return opened(openChecked(AT_FDCWD, path, flags), [&] { return real(path, flags, mode); });
}

int open64(const char *path, int flags, ...)
{
    static auto real = next<int (*)(const char *, int, ...)>("open64");
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_t(va_arg(ap, int));
    va_end(ap);
    return opened(openChecked(AT_FDCWD, path, flags), [&] { return real(path, flags, mode); });
}

int openat(int dir, const char *path, int flags, ...)
{
    static auto real = next<int (*)(int, const char *, int, ...)>("openat");
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_t(va_arg(ap, int));
    va_end(ap);
    return opened(openChecked(dir, path, flags), [&] { return real(dir, path, flags, mode); });
}

int openat64(int dir, const char *path, int flags, ...)
{
    static auto real = next<int (*)(int, const char *, int, ...)>("openat64");
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_t(va_arg(ap, int));
    va_end(ap);
    return opened(openChecked(dir, path, flags), [&] { return real(dir, path, flags, mode); });
}

// The checked forms that fortified callers use.
int __open_2(const char *path, int flags)
{
    static auto real = next<int (*)(const char *, int)>("__open_2");
    return opened(openChecked(AT_FDCWD, path, flags), [&] { return real(path, flags); });
}

int __open64_2(const char *path, int flags)
{
    static auto real = next<int (*)(const char *, int)>("__open64_2");
    return opened(openChecked(AT_FDCWD, path, flags), [&] { return real(path, flags); });
}

int __openat_2(int dir, const char *path, int flags)
{
    static auto real = next<int (*)(int, const char *, int)>("__openat_2");
    return opened(openChecked(dir, path, flags), [&] { return real(dir, path, flags); });
}

int __openat64_2(int dir, const char *path, int flags)
{
    static auto real = next<int (*)(int, const char *, int)>("__openat64_2");
    return opened(openChecked(dir, path, flags), [&] { return real(dir, path, flags); });
}

int close(int fd)
{
    static auto real = next<int (*)(int)>("close");
    forgetFd(fd);
    return real(fd);
}

int syncfs(int fd)
{
    static auto real = next<int (*)(int)>("syncfs");
    return synced(fd, real);
}

int fsync(int fd)
{
    static auto real = next<int (*)(int)>("fsync");
    return synced(fd, real);
}

int fdatasync(int fd)
{
    static auto real = next<int (*)(int)>("fdatasync");
    return synced(fd, real);
}

ssize_t write(int fd, const void *buf, size_t n)
{
    // Only the first write to a file since it was opened counts: how a
    // stream splits its bytes into writes is no step of the program's own.
    if (fd >= 0 && fd < int(sizeof seenFd) && !seenFd[fd]) {
        seenFd[fd] = 1;
        char path[4096];
        pathOfFd(fd, path, sizeof path);
        if (const int e = consider("write", path))
            return fail(e);
    } else if (failing && config.repeat && config.error && fd >= 0) {
        char path[4096];
        pathOfFd(fd, path, sizeof path);
        if (const int e = consider("write", path, nullptr, false))
            return fail(e);
    }
    return rawWrite(fd, buf, n);
}

} // extern "C"
