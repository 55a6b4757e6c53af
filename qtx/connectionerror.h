#pragma once
// The standard text of a failed download and its report, in a message box or,
// without a window, on the console.

#include <QString>

class QWidget;

namespace qtx {

class DownloadData;

// Rich text naming the program and the record's error.  The error comes from
// the server and the URL, so it is escaped for rich text, and any user name
// and password of a URL inside it are left out.
QString networkProblemText(const DownloadData &data, const QString &name);

// With a parent, a critical message box; with none, on standard output
// " +++ Connection error: " followed by the text without markup, wrapped at
// 72 columns as every console message is.
void reportConnectionError(const DownloadData &data, QWidget *parent, const QString &name);

} // namespace qtx
