/*
 * Parses the command line once, then prints the version, prints the usage text or hands every
 * option to dispatchMode, whose result becomes the exit code.
 */
#include "app/commandline.h"
#include "app/runner.h"

int main(int argc, char **argv)
{
    const CommandLine cl = parseCommandLine(argc, argv);
    if (cl.outcome == CommandLine::Version) {
        printVersion();
        return 0;
    }
    if (cl.outcome == CommandLine::Usage) {
        printUsage(argv[0]);
        return 0;
    }
    return dispatchMode(argc, argv, cl.mode, cl.expert, cl.downloadOnly, cl.osKey, cl.checkFile, cl.uri,
                        cl.stamp, cl.timeout, VORN_STALL_TIMEOUT_MS);
}
