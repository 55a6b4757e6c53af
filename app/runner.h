#pragma once
// The two runners of vornsm: Setup and -check-active need a window system,
// -check-silent and -auto run on a core application and create no widget.
//
// stallTimeout: in the runs without a window, a transfer that receives
// nothing for this many milliseconds fails as a connection error does, so an
// unattended run always ends (0 or less: it waits as long as the server
// keeps the connection).  A window has Stop and Cancel of its own.

int dispatchMode(int argc, char **argv, int mode, bool expert, bool downloadOnly, const char *osKey,
                 const char *checkFile, const char *uri, const char *stamp, int timeout, int stallTimeout);
int runWithGui(int argc, char **argv, int mode, bool expert, bool downloadOnly, const char *osKey,
               const char *checkFile, const char *uri, const char *stamp, int timeout);
int runWithoutGui(int argc, char **argv, int mode, bool expert, bool downloadOnly, const char *osKey,
                  const char *checkFile, const char *uri, const char *stamp, int timeout, int stallTimeout);
