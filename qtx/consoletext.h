#pragma once
// The console form of the small rich-text subset that messages use.

#include <QString>

namespace qtx {

// Plain text of `text`, wrapped so that a line holds at most `width`
// characters after `indent`; every line but the first begins with `indent`.
// "<br>" and line feeds break the line; a block (a paragraph, a heading, a
// list item) stands on lines of its own; other tags are dropped and the
// character entities of escaped text are read back.  Words are never broken.
QString consoleText(const QString &text, const QString &indent, int width);

} // namespace qtx
