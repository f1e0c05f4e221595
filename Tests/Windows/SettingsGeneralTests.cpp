/*
 * Drives the general settings through their widgets and checks three places: the model, the stored
 * settings and what the widget shows afterwards. Most tests make the view, act on a control as a
 * user would, then change the model directly to see the control follow. Clearing history and
 * opening at login reach past the settings, to the history store and the login item. A test that
 * needs its own devices or login item sets it up before makeView(), which keeps a model that
 * already exists.
 */
#include "SettingsFixture.h"

#include "Model/AutostartLoginItem.h"
#include "Store/HistoryStore.h"

#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

using SettingsGeneralTests = SettingsFixture;

TEST_F(SettingsGeneralTests, EverySwitchWritesItsFieldAndFollowsTheModel)
{
    makeView();
    // Pairs each label with a pointer to the member it should write, so one loop covers them all
    // and a switch wired to the wrong field fails under its own label.
    const std::pair<QString, bool TesselSettings::*> switches[] {
        {"Mute the computer’s speakers while listening",
         &TesselSettings::muteSpeakersWhileDictating},
        {"Show the Parlo bar", &TesselSettings::showTesselBar},
        {"Insert sentences without math instantly (skips formatting)",
         &TesselSettings::instantPlainProse},
        {"Clean up my sentences (fillers, corrections, lists)", &TesselSettings::cleanUpSentences},
        {"In email, put the greeting and sign-off on their own lines",
         &TesselSettings::emailLayout},
        {"Recognize long dictations while you speak (shorter wait at the end)",
         &TesselSettings::transcribeWhileSpeaking},
        {"Copy only (never paste)", &TesselSettings::copyOnly},
        {"Faster Google Docs equations (experimental)", &TesselSettings::fastGoogleDocsTyping},
        {"Confirm before pasting in Equation mode (Return inserts, Escape cancels)",
         &TesselSettings::confirmBeforePasteEquation},
    };
    for (const auto &[label, field] : switches) {
        SCOPED_TRACE(label.toStdString());
        QCheckBox *box = switchLabelled(label);
        ASSERT_NE(box, nullptr);
        // The starting value is read and not assumed. If it is true, the click must store false,
        // and the outside change then puts both field and box back to true.
        const bool before = model->settings().*field;
        EXPECT_EQ(box->isChecked(), before);
        box->click();
        EXPECT_EQ(model->settings().*field, !before);
        // A second store reading the same defaults shows that the value was saved and not just
        // held by the model.
        EXPECT_EQ(SettingsStore(defaults).load().*field, !before);
        change([field](TesselSettings &s) { s.*field = !(s.*field); });
        EXPECT_EQ(box->isChecked(), before);
    }
}

TEST_F(SettingsGeneralTests, PickersWriteTheirFieldsAndFollowTheModel)
{
    makeView();
    auto *language = find<QComboBox>("language");
    EXPECT_EQ(language->count(), 20);
    EXPECT_EQ(rows(language).mid(0, 3),
              (QStringList {"English", "Detect automatically", "Spanish"}));
    // The row shows a name while the setting holds a code: "German" stores "de", and "auto"
    // selects "Detect automatically".
    pick(language, "German");
    EXPECT_EQ(model->settings().language, "de");
    change([](TesselSettings &s) { s.language = QStringLiteral("auto"); });
    EXPECT_EQ(language->currentText(), "Detect automatically");

    auto *keep = find<QComboBox>("historyRetention");
    EXPECT_EQ(rows(keep),
              (QStringList {"The last 200", "30 days", "7 days", "1 day", "Don't keep history"}));
    pick(keep, "7 days");
    EXPECT_EQ(model->settings().historyRetention, HistoryRetention::week);
    change([](TesselSettings &s) { s.historyRetention = HistoryRetention::day; });
    EXPECT_EQ(keep->currentText(), "1 day");

    auto *chats = find<QComboBox>("messagesStyle");
    pick(chats, "Very casual (lowercase, no final period)");
    EXPECT_EQ(model->settings().messagesStyle, MessagesStyle::veryCasual);
    change([](TesselSettings &s) { s.messagesStyle = MessagesStyle::casual; });
    EXPECT_EQ(chats->currentText(), "Casual (no final period)");
}

// The equation picker offers "None" and then the talk keys without the one in use: five keys less
// Right Alt plus "None" makes five rows.
TEST_F(SettingsGeneralTests, EquationKeyLeavesOutTheTalkKey)
{
    makeView();
    auto *talk = find<QComboBox>("talkKey");
    auto *equation = find<QComboBox>("equationOnlyKey");
    EXPECT_EQ(rows(talk),
              (QStringList {"Right Alt", "Right Super", "Right Control", "Right Shift", "Fn"}));
    EXPECT_EQ(rows(equation),
              (QStringList {"None", "Right Super", "Right Control", "Right Shift", "Fn"}));
    EXPECT_EQ(equation->currentText(), "None");

    pick(equation, "Right Shift");
    EXPECT_EQ(model->settings().equationOnlyKey, HotkeyKey::rightShift);
    // The talk key taken from the equation-only key: both hold it, the picker selects nothing.
    pick(talk, "Right Shift");
    EXPECT_EQ(model->settings().talkKey, HotkeyKey::rightShift);
    EXPECT_EQ(model->settings().equationOnlyKey, HotkeyKey::rightShift);
    // The list is rebuilt around the new talk key, so Right Alt returns and Right Shift goes. The
    // stored equation key no longer has a row, hence the index of -1 below.
    EXPECT_EQ(rows(equation),
              (QStringList {"None", "Right Alt", "Right Super", "Right Control", "Fn"}));
    EXPECT_EQ(equation->currentIndex(), -1);
    pick(equation, "None");
    EXPECT_EQ(model->settings().equationOnlyKey, std::nullopt);
}

TEST_F(SettingsGeneralTests, MicrophonePickerListsInputsOnceShown)
{
    // Each device has a number, an identifier and a name. The picker shows the name and stores the
    // identifier, as the Headset row shows further down.
    devices = {{3, QStringLiteral("alsa_input.a"), QStringLiteral("Desk Mic")},
               {4, QStringLiteral("bluez_input.b"), QStringLiteral("Headset")}};
    makeView();
    // Before the view is shown the devices are not listed, although the callback could already
    // supply them.
    EXPECT_EQ(rows(picker), (QStringList {"Automatic"}));
    view->show();
    settle();
    EXPECT_EQ(rows(picker), (QStringList {"Automatic", "Desk Mic", "Headset"}));
    EXPECT_EQ(picker->currentText(), "Automatic");
    pick(picker, "Headset");
    EXPECT_EQ(model->settings().microphoneUID, "bluez_input.b");
    // An unplugged device selects nothing and keeps its value.
    change([](TesselSettings &s) { s.microphoneUID = QStringLiteral("gone"); });
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_EQ(model->settings().microphoneUID, "gone");
    pick(picker, "Automatic");
    EXPECT_EQ(model->settings().microphoneUID, "");
}

TEST_F(SettingsGeneralTests, NoInputsLeavesOnlyAutomatic)
{
    makeView();
    view->show();
    settle();
    EXPECT_EQ(rows(picker), (QStringList {"Automatic"}));
}

TEST_F(SettingsGeneralTests, BarResetRowFollowsTheBarAndItsPlacement)
{
    makeView();
    view->show();
    settle();
    auto *reset = find<QPushButton>("resetBar");
    EXPECT_TRUE(reset->isVisible());
    EXPECT_FALSE(reset->isEnabled());
    // A default-made placement still counts as one, because the button depends on whether the
    // optional holds a value.
    change([](TesselSettings &s) { s.barPlacement = BarPlacement {}; });
    EXPECT_TRUE(reset->isEnabled());
    reset->click();
    EXPECT_EQ(model->settings().barPlacement, std::nullopt);
    EXPECT_FALSE(reset->isEnabled());
    // Assumes the bar is switched on at the start, so this click turns it off and the reset button
    // goes with it.
    switchLabelled("Show the Parlo bar")->click();
    EXPECT_FALSE(reset->isVisible());
}

TEST_F(SettingsGeneralTests, ClearHistoryAsksFirst)
{
    makeView();
    view->show();
    storedRecord(QStringLiteral("kept"), 10);
    // Attached before either dialog opens, so it counts clearings over both rounds: none after
    // Cancel, one after confirming.
    QSignalSpy cleared(&model->historyNotice(), &HistoryNotice::cleared);
    auto *general = view->findChild<GeneralSettings *>();

    find<QPushButton>("clearHistory")->click();
    // The click returns while the dialog is still open, which lets the test reach its buttons. The
    // pointer must be checked before it is used.
    ASSERT_NE(general->clearDialog(), nullptr);
    EXPECT_TRUE(general->confirmingClear());
    EXPECT_EQ(general->clearDialog()->text(), "Clear all History?");
    general->clearDialog()->button(QMessageBox::Cancel)->click();
    settle();
    EXPECT_FALSE(general->confirmingClear());
    EXPECT_EQ(model->history()->load().size(), 1);
    EXPECT_EQ(cleared.count(), 0);

    find<QPushButton>("clearHistory")->click();
    // The confirming button is found by its object name, so its label can change without breaking
    // this step.
    general->clearDialog()->findChild<QPushButton *>("confirmClear")->click();
    settle();
    EXPECT_FALSE(general->confirmingClear());
    EXPECT_TRUE(model->history()->load().empty());
    EXPECT_EQ(cleared.count(), 1);
}

TEST_F(SettingsGeneralTests, LoginSwitchShowsTheRefusal)
{
    // The double refuses as long as this holds a text, and the same text must appear after the
    // colon in the error label.
    loginItem->refusal = QStringLiteral("No autostart folder.");
    makeView();
    QCheckBox *login = switchLabelled("Open Parlo when you log in");
    auto *error = find<QLabel>("loginItemError");
    login->click();
    // The click ticked the box, so after a refusal it has to go back to the real state.
    EXPECT_FALSE(login->isChecked());
    EXPECT_TRUE(error->text().startsWith("Couldn’t change this: No autostart folder."));
    EXPECT_FALSE(error->isHidden());
    // With the refusal gone, the same click succeeds and must also hide the earlier error.
    loginItem->refusal.reset();
    login->click();
    EXPECT_TRUE(login->isChecked());
    EXPECT_TRUE(error->isHidden());
}

TEST_F(SettingsGeneralTests, LoginSwitchWritesAndRemovesTheAutostartFile)
{
    AppServices s = services();
    // Replaces the double with the class that writes the file. The model is built here, so
    // makeView() finds it and does not make one with the double.
    s.loginItem = std::make_shared<AutostartLoginItem>(QStringLiteral("/usr/bin/parlo"));
    model = std::make_unique<AppModel>(std::move(s));
    makeView();
    const QString file = AutostartLoginItem::filePath();
    // The next step deletes this file, so the test stops if the path does not begin with the
    // configured directory.
    ASSERT_TRUE(file.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    // Clears a file left by an earlier run; otherwise its existence after the click would prove
    // nothing.
    QFile::remove(file);
    QCheckBox *login = switchLabelled("Open Parlo when you log in");
    login->click();
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(model->loginItem().opensAtLogin());
    login->click();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(login->isChecked());
}
