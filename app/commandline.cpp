/*
 * Reads argv in one left-to-right pass into a CommandLine and holds the version and usage texts.
 * Parsing prints nothing; it records an outcome, from which the caller picks the text to print or
 * starts a run. String fields that were given point into argv, so argv must outlive the result.
 */
#include "app/commandline.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

const char versionLine[] = "VORN 9 Package Manager 324 2025-04-23\n";

namespace {

// Serves as a printf format: each of the seven synopses holds one %s, and printUsage must pass
// exactly as many arguments. A literal percent sign added here has to be doubled.
const char usageFormat[] =
    "\n"
    " VORN Package Manager\n"
    " ~~~~~~~~~~~~~~~~~~~~\n"
    "\n"
    " Usage:\n"
    " \n"
    " In the following, square brackets denote optional argument, and\n"
    " arguments' order of appearance is fixed.\n"
    " \n"
    " %s [-uri URI] [-stamp stamp]\n"
    " - instructs Package Manager to use given URI instead of the\n"
    " hardcoded one. The URI may be path to local directory with full\n"
    " update package\n"
    " \n"
    " %s [-uri URI] [-expert] [-pre] [-stamp stamp]\n"
    " - starts Package Manager in graphical mode. If '-expert' keyword\n"
    " is given, Package Manager will show 'hidden' (on-hold) updates,\n"
    " which are issued prior public updates for testing\n"
    " \n"
    " %s -version\n"
    " - prints Package Manager's version\n"
    " \n"
    " %s [-uri URI] [-expert] [-pre] [-stamp stamp] -check-silent [filename [-timeout n]]\n"
    " - starts Package Manager in hidden mode. After finishing, file\n"
    " 'filename' will contain '-1' if internet connection cannot be\n"
    " established, and number of new updates and total number of\n"
    " updates otherwise. If timeout is specified, Package Manager will\n"
    " terminate after 'n' milliseconds\n"
    " \n"
    " %s [-uri URI] [-expert] [-pre] [-stamp stamp] -check-active [-timeout n]\n"
    " - starts Package Manager in hidden mode, but turns it into\n"
    " graphical mode if new updates are found. If timeout is\n"
    " specified, Package Manager will terminate after 'n' milliseconds,\n"
    " unless progressed into the active (graphical) mode\n"
    "\n"
    " %s [-uri URI] [-expert] [-pre] [-stamp stamp] -auto\n"
    " - starts Package Manager in auto mode, which is checking for new\n"
    " updates and installing new ones in non-graphical mode.\n"
    "\n"
    " %s [-uri URI] [-expert] [-pre] [-stamp stamp] -download-only\n"
    " - starts Package Manager in download-only, which is used in a wrapper\n"
    " script, where changes are applied in a separate process,\n";

bool is(const char *arg, const char *option)
{
    return std::strcmp(arg, option) == 0;
}

} // namespace

void printVersion(FILE *out)
{
    std::fputs(versionLine, out);
}

void printUsage(FILE *out, const char *programPath)
{
    const char *p = programPath ? programPath : "";
    std::fprintf(out, usageFormat, p, p, p, p, p, p, p);
}

void printUsage(const char *programPath)
{
    printUsage(stdout, programPath);
}

// A later option overwrites what an earlier one set, so the last mode option wins. -version and
// unknown words end the pass at once.
CommandLine parseCommandLine(int argc, char **argv)
{
    CommandLine cl;
    int i = 1;
    while (i < argc) {
        const char *arg = argv[i];
        const bool hasNext = i + 1 < argc;
        bool timeoutMayFollow = true;
        if (is(arg, "-version")) {
            cl.outcome = CommandLine::Version;
            return cl;
        } else if (is(arg, "-uri") || is(arg, "-oskey") || is(arg, "-stamp")) {
            // The next word is the value even if it starts with a dash; with no next word the
            // field keeps what it had.
            if (hasNext) {
                const char *&target = is(arg, "-uri") ? cl.uri : is(arg, "-oskey") ? cl.osKey : cl.stamp;
                target = argv[++i];
            }
            ++i;
        } else if (is(arg, "-check-silent")) {
            cl.mode = 2;
            // The file name is optional, so a word starting with a dash is left to be read as an
            // option.
            if (hasNext && argv[i + 1][0] != '-')
                cl.checkFile = argv[++i];
            ++i;
        } else if (is(arg, "-check-active")) {
            cl.mode = 3;
            ++i;
        } else if (is(arg, "-expert")) {
            cl.expert = true;
            ++i;
        } else if (is(arg, "-download-only")) {
            cl.downloadOnly = true;
            ++i;
        } else if (is(arg, "-auto")) {
            cl.mode = 4;
            ++i;
            timeoutMayFollow = false;
        } else {
            cl.outcome = CommandLine::Usage;
            return cl;
        }
        // i is already past the option just handled, so -timeout counts only directly after an
        // option, with mode 2 or 3 set; anywhere else, or without its number, it ends in Usage.
        // For `-check-silent out.txt -timeout 500`, i is 3 here and 5 afterwards.
        if (timeoutMayFollow && (cl.mode == 2 || cl.mode == 3) && i + 1 < argc && is(argv[i], "-timeout")) {
            const long ms = std::strtol(argv[i + 1], nullptr, 10);
            // Clamped before the cast so that a large number keeps its sign: 3000000000 becomes
            // 2147483647. Text without digits gives 0.
            cl.timeout = static_cast<int>(std::max<long>(INT_MIN, std::min<long>(INT_MAX, ms)));
            i += 2;
        }
    }
    return cl;
}
