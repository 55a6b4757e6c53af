#pragma once
// Where users are sent when an update cannot go on.

#include <QString>

inline QString helpDeskAddress()
{
    return QStringLiteral("helpdesk@vorn-suite.org");
}
