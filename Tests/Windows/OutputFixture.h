/*
 * Builds an OutputSettings tab over the inherited application model and gives tests a plain view
 * of it: the listed applications by bundle ID and the add menu by title. A test calls makeTab
 * first, because the helpers that read or drive the tab dereference it without a check. A lookup
 * that finds nothing records a test failure and lets the test go on.
 */
#pragma once

// The Output tab on the application model built from the doubles, with the running
// applications of a FakeRunningApplications.

#include "SettingsFixture.h"
#include "Support/FakeRunningApplications.h"
#include "Windows/SettingsOutput.h"

#include <QComboBox>
#include <QMenu>

class OutputFixture : public SettingsFixture
{
protected:
    OutputSettings &makeTab()
    {
        if (!model)
            make();
        tab = std::make_unique<OutputSettings>(model->settingsHolder(), model->corrections(),
                                               applications);
        return *tab;
    }

    QStringList shownApps() const
    {
        QStringList ids;
        for (const OutputSettings::AppRow &row : tab->appRows())
            ids << row.bundleID;
        return ids;
    }

    // Null after the recorded failure when the ID is not listed, so the result needs a check
    // before use.
    const OutputSettings::AppRow *appRow(const QString &id) const
    {
        for (const OutputSettings::AppRow &row : tab->appRows())
            if (row.bundleID == id)
                return &row;
        ADD_FAILURE() << id.toStdString();
        return nullptr;
    }

    QStringList menuItems() const
    {
        QStringList titles;
        for (const QAction *item : tab->addAppMenu()->actions())
            titles << item->text();
        return titles;
    }

    void chooseFromMenu(const QString &title) const
    {
        for (QAction *item : tab->addAppMenu()->actions())
            if (item->text() == title) {
                item->trigger();
                return;
            }
        ADD_FAILURE() << title.toStdString();
    }

    // Deletes the rows a rebuild let go.
    static void collect() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    std::shared_ptr<FakeRunningApplications> applications
        = std::make_shared<FakeRunningApplications>();
    // Declared after `applications`, so the tab is destroyed before it.
    std::unique_ptr<OutputSettings> tab;
};
