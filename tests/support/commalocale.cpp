/*
 * The constructor first tries installed locales, then compiles one, and accepts either only after
 * localeconv() reports a comma. Success sets m_active; otherwise m_failure says why. Locale and
 * environment belong to the whole process, so the destructor puts back both LC_NUMERIC and
 * LOCPATH.
 */
#include "commalocale.h"

#include <QFile>
#include <QProcess>

#include <clocale>

namespace vorntest {

namespace {

bool decimalMarkIsComma()
{
    const struct lconv *conv = std::localeconv();
    return conv && conv->decimal_point && QByteArray(conv->decimal_point) == ",";
}

} // namespace

CommaDecimalLocale::CommaDecimalLocale()
{
    const char *current = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because later setlocale calls may overwrite the string it returned.
    m_previous = current ? QByteArray(current) : QByteArray("C");
    // Kept apart from the value, since qgetenv alone does not clearly tell an unset variable from
    // an empty one.
    m_hadLocPath = qEnvironmentVariableIsSet("LOCPATH");
    m_previousLocPath = qgetenv("LOCPATH");

    if (trySystemLocales())
        return;

    // Held as a member, so the compiled files stay on disk until the destructor body has run.
    m_compiled.reset(new QTemporaryDir);
    if (!m_compiled->isValid()) {
        m_failure = QStringLiteral("no comma locale installed and no temporary directory to compile one");
        return;
    }
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                     m_compiled->filePath(QStringLiteral("de_DE.UTF-8"))});
    // Also false when localedef cannot be started, not just after the 60 second wait.
    if (!localedef.waitForFinished(60000)) {
        m_failure = QStringLiteral("no comma locale installed and localedef could not run: ") + localedef.errorString();
        return;
    }
    // localedef exits non-zero on mere warnings; whether setlocale accepts the
    // result is what counts.
    qputenv("LOCPATH", QFile::encodeName(m_compiled->path()));
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && decimalMarkIsComma()) {
        m_active = true;
        return;
    }
    m_failure = QStringLiteral("no comma locale installed and localedef failed: ")
        + QString::fromLocal8Bit(localedef.readAllStandardError()).trimmed();
}

bool CommaDecimalLocale::trySystemLocales()
{
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
        if (std::setlocale(LC_NUMERIC, name) && decimalMarkIsComma()) {
            m_active = true;
            return true;
        }
    }
    // A candidate may have been accepted and still lack the comma, so the starting locale is set
    // again.
    std::setlocale(LC_NUMERIC, m_previous.constData());
    return false;
}

CommaDecimalLocale::~CommaDecimalLocale()
{
    std::setlocale(LC_NUMERIC, m_previous.constData());
    if (m_hadLocPath)
        qputenv("LOCPATH", m_previousLocPath);
    else
        qunsetenv("LOCPATH");
}

} // namespace vorntest
