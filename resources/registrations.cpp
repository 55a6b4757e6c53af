/*
 * Registers the compiled-in images before main through a file-scope object and takes them out
 * again at exit, and compares a fixed list of image formats with what Qt can read here.
 */
#include "resources/registrations.h"

#include <QImageReader>

#include <cstdlib>

int initResources()
{
    Q_INIT_RESOURCE(vornsm);
    return 1;
}

int cleanupResources()
{
    Q_CLEANUP_RESOURCE(vornsm);
    return 1;
}

void importStaticPlugins()
{
}

QStringList missingImageFormats()
{
    const QList<QByteArray> supported = QImageReader::supportedImageFormats();
    QStringList missing;
    for (const char *format : {"gif", "icns", "ico", "jpeg", "tga", "tiff", "wbmp", "webp"}) {
        if (!supported.contains(format))
            missing << QString::fromLatin1(format);
    }
    return missing;
}

namespace {

// std::atexit takes a function that returns void, so this wraps cleanupResources and drops its
// int.
void unregisterAtExit()
{
    cleanupResources();
}

// Runs before main, so the images are there before any application object or
// window exists.
struct StartupRegistrations
{
    StartupRegistrations()
    {
        initResources();
        std::atexit(unregisterAtExit);
        importStaticPlugins();
    }
};

const StartupRegistrations registrations;

} // namespace
