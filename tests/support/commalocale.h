#pragma once
// Switches LC_NUMERIC to a locale whose decimal mark is a comma for the life of
// the object, so a test can show that a number reader ignores the process
// locale.  When the machine has no such locale installed, one is compiled
// with localedef into a temporary directory and found through LOCPATH.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace vorntest {

class CommaDecimalLocale
{
public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale &) = delete;
    CommaDecimalLocale &operator=(const CommaDecimalLocale &) = delete;

    bool isActive() const { return m_active; }
    // Why no comma locale could be set, for QSKIP.
    QString failure() const { return m_failure; }

private:
    bool trySystemLocales();

    bool m_active = false;
    QString m_failure;
    QByteArray m_previous;
    QByteArray m_previousLocPath;
    bool m_hadLocPath = false;
    std::unique_ptr<QTemporaryDir> m_compiled;
};

} // namespace vorntest
