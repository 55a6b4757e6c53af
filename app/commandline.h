#pragma once
// The command line of vornsm: options, version line and usage text.  Parsing
// is kept apart from the runners so that the option table can be tested
// without starting a run.

#include <cstdio>

struct CommandLine
{
    enum Outcome { Run, Version, Usage };

    Outcome outcome = Run;
    int mode = -1; // no mode option: Setup
    bool expert = false;
    bool downloadOnly = false;
    // Pointers into argv; null when the option was not given.
    const char *osKey = "win64";
    const char *checkFile = nullptr;
    const char *uri = nullptr;
    const char *stamp = "";
    int timeout = -1; // milliseconds
};

CommandLine parseCommandLine(int argc, char **argv);

extern const char versionLine[];
void printVersion(FILE *out = stdout);
// Prints the usage text with programPath for every "%s".
void printUsage(const char *programPath);
void printUsage(FILE *out, const char *programPath);
