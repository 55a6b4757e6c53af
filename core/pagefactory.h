#pragma once
// Creators of the pages that other libraries build, by task-file template
// ("composition", "directories", "downloads", "install", "update_list",
// "update").  A template without a creator builds no page, like an unknown one.

#include <QString>

class CSetupPage;

using PageCreator = CSetupPage *(*)(int *runMode);

// A null creator removes the template's entry.
void registerPageTemplate(const QString &templateName, PageCreator creator);
// A new page without parent, or null when no creator is registered.
CSetupPage *createRegisteredPage(const QString &templateName, int *runMode);
