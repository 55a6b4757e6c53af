#pragma once
// Adapts a freshly parsed task file to this computer and run: condition
// expressions become "yes"/"no", ruled-out and legacy elements go, and every
// "directory" element gets its text and its "default" attribute.

#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QStringList>

// Condition words of the run; appended to on every preprocessing, never cleared.
extern QStringList taskConditions;
// Directory holding the nearest folder "VORN" above the executable; empty when
// there is none.
extern QString suiteRootPath;

void preprocessTask(bool expert, const QString &osKey, QDomDocument taskDocument);

void initConditions(bool expert, const QString &osKey);
void evaluateConditions(QDomElement element);
void removeUnsetElements(QDomElement element);
void resolveDirectories(QDomElement element);

// Kept for task files of other platforms; nothing in a run calls them.
void eraseExpression(QDomElement element);
void markInstalledComponents(QDomElement element);

// The directory that contains the nearest existing folder named "VORN" above
// `executablePath`, or an empty string.  initConditions uses it on the
// executable's own path.
QString suiteRootAbove(const QString &executablePath);

// True when `expression` (the text after the leading "?") holds an alternative
// whose words all are in `conditions`.
bool conditionHolds(const QString &expression, const QStringList &conditions);
