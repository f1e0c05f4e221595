/*
 * Builds a SettingsView over the fixture's model and offers lookups and gestures for its widgets.
 * makeView() comes first: it makes the model if the test has not, then the picker and the view
 * that the lookups search.
 */
#pragma once

// The settings window on the application model built from the shared doubles, with a
// microphone list given by the test.

#include "MainWindowFixture.h"
#include "Shell/ModelParts.h"
#include "Support/FakeSignInAccount.h"
#include "Windows/SettingsGeneral.h"
#include "Windows/SettingsMicrophonePicker.h"
#include "Windows/SettingsView.h"
#include "Windows/SignInPanel.h"
#include "Windows/SignInPanelModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTabWidget>

class SettingsFixture : public MainWindowFixture
{
protected:
    SettingsView &makeView(bool developer = false)
    {
        if (!model)
            make();
        // The callback reads devices each time it is called, so a test can fill the list before
        // the picker asks for it.
        picker = new MicrophonePicker(model->settingsHolder(), [this] { return devices; });
        view = std::make_unique<SettingsView>(ModelParts::settings(*model), developer, picker);
        return *view;
    }

    // A missing widget is recorded as a failure and returned as null; the test itself goes on.
    template<typename T> T *find(const QString &name) const
    {
        T *widget = view->findChild<T *>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    QCheckBox *switchLabelled(const QString &label) const
    {
        for (QCheckBox *box : view->findChildren<QCheckBox *>())
            if (box->text() == label)
                return box;
        ADD_FAILURE() << label.toStdString();
        return nullptr;
    }

    static QStringList rows(const QComboBox *picker)
    {
        QStringList labels;
        for (int i = 0; i < picker->count(); ++i)
            labels << picker->itemText(i);
        return labels;
    }

    // Picks the row labelled `label` as a user would.
    static void pick(QComboBox *picker, const QString &label)
    {
        const int index = picker->findText(label);
        ASSERT_GE(index, 0) << label.toStdString();
        // setCurrentIndex() does not emit activated(), which Qt keeps for a user's choice, so the
        // signal is emitted by hand.
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    }

    // A sign-in panel whose service offers e-mail, Google and Apple.
    static SignInPanel *signInPanelWithEveryProvider()
    {
        auto account = std::make_shared<FakeSignInAccount>();
        account->providers = ParloServer::Providers {true, true, true};
        return new SignInPanel(new SignInPanelModel(account));
    }

    std::vector<Microphones::Device> devices;
    MicrophonePicker *picker = nullptr;
    // Declared last and therefore destroyed first, while devices still exists.
    std::unique_ptr<SettingsView> view;
};
