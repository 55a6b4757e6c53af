#pragma once
// The sessions of programs that this program started, ended with it when
// SIGTERM, SIGHUP or SIGINT ends it: every program of a guarded session is
// asked to end (SIGTERM), what is left of it is killed after a grace, and
// then this program dies of its signal as it would have.  Nothing else runs
// meanwhile: neither the rest of this program's work nor its exit.  A signal
// that this program ignores, or that another handler took, is left alone.
//
// The handlers are installed when the first place is reserved, so a run
// that starts no such program keeps the signals as they were.

#include <QtGlobal>

namespace platform {

// A place for the session of a program about to start, in which it counts
// as starting: until its number is set, a signal ends every child of this
// program and the session each one leads.  -1 when every place is taken.
int reserveGuardedSession();

// The number of the place's session once its first program leads it; 0
// puts the place back to starting.  The new program itself may call it
// between fork and exec, so that its session is known before anything in it
// can start another program.
void setGuardedSession(int place, qint64 session);

// Frees the place; -1 is no place.
void releaseGuardedSession(int place);

} // namespace platform
