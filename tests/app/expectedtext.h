/*
 * Builds the bytes of the version line and of the usage text, newlines included, ready for an
 * exact comparison. The usage is a list of lines in which "@" stands for the program; the name is
 * put in and the newline added while the lines are joined. Both functions are inline, so several
 * test sources can include the header.
 */
#pragma once
// The program's version line and usage text as a user reads them, kept here
// line by line so that both the parser tests and the runs of the built
// program compare against the same independent copy.

#include <QByteArray>
#include <QList>

namespace vorntest {

inline QByteArray expectedVersionLine()
{
    return "VORN 9 Package Manager 324 2025-04-23\n";
}

// The name goes in just as the caller passes it: with "vornsm", the line " @ -version" becomes "
// vornsm -version" and a newline.
inline QByteArray expectedUsage(const QByteArray &program)
{
    // Some blank lines are empty and others hold one space. The difference ends up in the result,
    // so trimming them would change the text compared.
    const QList<QByteArray> lines = {
        "",
        " VORN Package Manager",
        " ~~~~~~~~~~~~~~~~~~~~",
        "",
        " Usage:",
        " ",
        " In the following, square brackets denote optional argument, and",
        " arguments' order of appearance is fixed.",
        " ",
        " @ [-uri URI] [-stamp stamp]",
        " - instructs Package Manager to use given URI instead of the",
        " hardcoded one. The URI may be path to local directory with full",
        " update package",
        " ",
        " @ [-uri URI] [-expert] [-pre] [-stamp stamp]",
        " - starts Package Manager in graphical mode. If '-expert' keyword",
        " is given, Package Manager will show 'hidden' (on-hold) updates,",
        " which are issued prior public updates for testing",
        " ",
        " @ -version",
        " - prints Package Manager's version",
        " ",
        " @ [-uri URI] [-expert] [-pre] [-stamp stamp] -check-silent [filename [-timeout n]]",
        " - starts Package Manager in hidden mode. After finishing, file",
        " 'filename' will contain '-1' if internet connection cannot be",
        " established, and number of new updates and total number of",
        " updates otherwise. If timeout is specified, Package Manager will",
        " terminate after 'n' milliseconds",
        " ",
        " @ [-uri URI] [-expert] [-pre] [-stamp stamp] -check-active [-timeout n]",
        " - starts Package Manager in hidden mode, but turns it into",
        " graphical mode if new updates are found. If timeout is",
        " specified, Package Manager will terminate after 'n' milliseconds,",
        " unless progressed into the active (graphical) mode",
        "",
        " @ [-uri URI] [-expert] [-pre] [-stamp stamp] -auto",
        " - starts Package Manager in auto mode, which is checking for new",
        " updates and installing new ones in non-graphical mode.",
        "",
        " @ [-uri URI] [-expert] [-pre] [-stamp stamp] -download-only",
        " - starts Package Manager in download-only, which is used in a wrapper",
        " script, where changes are applied in a separate process,",
    };
    QByteArray text;
    // replace() works in place, hence the copy of the const line. It changes every "@", so the
    // text cannot contain a literal one.
    for (const QByteArray &line : lines)
        text += QByteArray(line).replace("@", program) + "\n";
    return text;
}

} // namespace vorntest
