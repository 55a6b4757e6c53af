#pragma once
// The process table as /proc shows it, read without allocating or taking a
// lock: everything here may run in a signal handler.

#include <sys/types.h>

namespace platform {
namespace procstat {

struct Stat
{
    char state = 0;
    long long parent = 0;
    long long session = 0;
};

// The state, parent and session from the text of /proc/<pid>/stat.
bool parseStat(const char *text, long size, Stat *stat);

// Whether a process in `state` has ended (a zombie has).
bool hasEnded(char state);

// The process's /proc folder, open; -1 when it is gone.  It stands for that
// process only, never for a later one with the same number.
int openProcessFolder(long long pid);

// Reads "stat" of the open folder.
bool readStat(int folder, Stat *stat);

// Sends `signal` to the process of the open folder.
bool signalThroughFolder(int folder, long long pid, int signal);

// Calls visit(pid) for every process number in /proc; false when /proc
// cannot be listed.
bool forEachProcess(void (*visit)(long long pid, void *context), void *context);

} // namespace procstat
} // namespace platform
