#pragma once
// The two runners of vornsm: Setup and -check-active need a window system,
// -check-silent and -auto run on a core application and create no widget.

int dispatchMode(int argc, char **argv, int mode, bool expert, bool downloadOnly, const char *osKey,
                 const char *checkFile, const char *uri, const char *stamp, int timeout);
int runWithGui(int argc, char **argv, int mode, bool expert, bool downloadOnly, const char *osKey,
               const char *checkFile, const char *uri, const char *stamp, int timeout);
int runWithoutGui(int argc, char **argv, int mode, bool expert, bool downloadOnly, const char *osKey,
                  const char *checkFile, const char *uri, const char *stamp, int timeout);
