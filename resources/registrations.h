#pragma once
// What the process registers before main: the compiled-in images under
// ":/images/" and the Qt plugins.  A file-scope initialiser calls these; they
// are public so that a test or a tool can unregister and register again.

#include <QStringList>

// Registers the compiled-in images; returns 1.
int initResources();
// Unregisters them again; returns 1.
int cleanupResources();

// Qt on this platform is built with shared plugins and loads the platform,
// style, image-format and bearer plugins from its installation when they are
// first needed, so there is nothing to register: this does nothing.  The
// image formats the program relies on can be checked with
// missingImageFormats().
void importStaticPlugins();

// The image formats of the program's plugin set ("gif", "icns", "ico",
// "jpeg", "tga", "tiff", "wbmp", "webp") that the Qt installation cannot
// read.  Needs an application object.
QStringList missingImageFormats();
