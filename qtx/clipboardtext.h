#pragma once
// Shared by the toolkit's views that copy their selection as text.

#include <QString>

namespace qtx {

// Puts the text on the system clipboard; an empty text leaves it unchanged.
void putOnClipboard(const QString &text);

} // namespace qtx
