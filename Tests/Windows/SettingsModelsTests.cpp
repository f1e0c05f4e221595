// The Models tab, on the application model's doubles.
#include "Windows/ModelStatus.h"
#include "Windows/SettingsModels.h"

#include "Formatting/Formatter.h"
#include "Formatting/FormattingSetup.h"
#include "MainWindowFixture.h"
#include "Shell/ModelParts.h"
#include "Speech/WhisperTranscriber.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeHttpServer.h"
#include "Support/TestHome.h"
#include "Windows/SettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <future>

namespace {

// A text as read, without the invisible marks that say where a line may break.
QString visible(QString text)
{
    // U+200B is the zero width space, which allows a break, and U+2060 the word joiner, which
    // forbids one. Paths in the notes carry such marks, so a plain contains() with the path would
    // miss.
    return text.remove(QChar(0x200B)).remove(QChar(0x2060));
}

// Builds the Models tab by itself, without the settings window. The lookups search tab, so
// makeTab() has to run first; saveTyped() and showAndLookUp() hide the waiting for keyring work
// that ends after the call that began it.
class ModelSettingsTest : public MainWindowFixture
{
protected:
    ModelSettings &makeTab()
    {
        // Keeps a model that the test made earlier, for example with settings stored beforehand.
        if (!model)
            make();
        tab = std::make_unique<ModelSettings>(model->formatterHolder(), model->settingsHolder(),
                                              model->speechModel());
        return *tab;
    }

    template<typename T> T *find(const QString &name) const
    {
        // Reports a missing widget but returns null, so a test that goes on to use the pointer may
        // assert on it first.
        T *widget = tab->findChild<T *>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    static void pick(QComboBox *picker, const QString &label)
    {
        const int index = picker->findText(label);
        ASSERT_GE(index, 0) << label.toStdString();
        picker->setCurrentIndex(index);
        // Emitted by hand because setCurrentIndex() leaves activated() silent; without it the
        // choice would show in the picker and not count as the user's.
        emit picker->activated(index);
    }

    void type(const QString &text)
    {
        QLineEdit *field = find<QLineEdit>(QStringLiteral("apiKey"));
        // Replaces the whole text, so repeated calls do not add up.
        field->setText(text);
    }

    // Clicks "Save key to keyring" and waits for the keyring's answer, which comes from a
    // worker thread.
    void saveTyped()
    {
        find<QPushButton>(QStringLiteral("saveKey"))->click();
        // Relies on saving() being true by the time click() returns; otherwise the wait would end
        // at once, before the answer.
        ASSERT_TRUE(AsyncTesting::runUntil([this] { return !tab->saving(); }));
        // The field is locked while a save runs and has to be open again after either outcome.
        EXPECT_FALSE(find<QLineEdit>(QStringLiteral("apiKey"))->isReadOnly());
    }

    // Shows the tab and waits for its keyring question to be answered.
    void showAndLookUp()
    {
        tab->resize(500, 600);
        // Showing the tab is what starts the lookup, so the wait has to come after it.
        tab->show();
        ASSERT_TRUE(AsyncTesting::runUntil([this] { return tab->keyLookupDone(); }));
    }

    std::unique_ptr<ModelSettings> tab;
};

TEST_F(ModelSettingsTest, PickersAndSwitchWriteTheirFieldAndFollowOutsideChanges)
{
    makeTab();
    auto *formatter = find<QComboBox>(QStringLiteral("formatterModel"));
    auto *whisper = find<QComboBox>(QStringLiteral("whisperModel"));
    auto *bias = find<QCheckBox>(QStringLiteral("vocabularyBiasing"));
    EXPECT_EQ(formatter->currentText(), QStringLiteral("gemini-3.5-flash-lite (fast, default)"));
    EXPECT_EQ(whisper->currentText(), QStringLiteral("small.en (default)"));
    EXPECT_EQ(whisper->count(), 3);
    EXPECT_TRUE(bias->isChecked());

    // Holding the old formatter keeps its address in use, so a different pointer after the pick
    // means a new object and not a reused address.
    const std::shared_ptr<Formatter> before = controller().formatter();
    pick(formatter, QStringLiteral("gemini-3.8-flash"));
    EXPECT_EQ(model->settings().formatterModel, QStringLiteral("gemini-3.8-flash"));
    EXPECT_NE(controller().formatter(), before);

    pick(whisper, QStringLiteral("tiny.en (fastest, least accurate)"));
    EXPECT_EQ(model->settings().whisperModel, WhisperTranscriber::testModel);
    // The choice must reach the running model as well as the setting: the speech model now in use
    // was made for the chosen variant.
    EXPECT_EQ(speechModel().variant, QStringLiteral("tiny.en"));

    bias->click();
    EXPECT_FALSE(model->settings().vocabularyBiasing);

    // Changes all three fields in one step, each away from what the picks above left, so every
    // control has to move.
    change([](TesselSettings &s) {
        s.formatterModel = QStringLiteral("gemini-3.5-flash-lite");
        s.whisperModel = QStringLiteral("base.en");
        s.vocabularyBiasing = true;
    });
    EXPECT_EQ(formatter->currentIndex(), 0);
    EXPECT_EQ(whisper->currentText(), QStringLiteral("base.en (fallback)"));
    EXPECT_TRUE(bias->isChecked());
}

// A stored name that the pickers do not offer has to survive. It appears as placeholder text with
// no row selected, so it can be read without becoming a choice.
TEST_F(ModelSettingsTest, AStoredNameOutsideTheChoicesIsShownButNeverWritten)
{
    const QString unknown = QStringLiteral("../../large-v3-v20240930_turbo");
    TesselSettings stored;
    stored.whisperModel = unknown;
    stored.formatterModel = QStringLiteral("gemini-0-custom");
    // Stored before make(), so that the model starts with these names as if they came from an
    // earlier run.
    store(stored);
    make();
    makeTab();
    for (const auto &[name, value] :
         {std::pair {QStringLiteral("whisperModel"), unknown},
          std::pair {QStringLiteral("formatterModel"), QStringLiteral("gemini-0-custom")}}) {
        auto *picker = find<QComboBox>(name);
        EXPECT_EQ(picker->currentIndex(), -1) << name.toStdString();
        EXPECT_EQ(picker->placeholderText(), value);
    }
    // A variant name outside the three never becomes a file path.
    EXPECT_EQ(WhisperTranscriber::modelFile(unknown, folder.path()), std::nullopt);

    // Other changes leave the stored names alone; a picked row replaces one.
    find<QCheckBox>(QStringLiteral("vocabularyBiasing"))->click();
    // The click above saved a change to another field. Had a picker written its own value along
    // with it, the unknown names would be gone.
    EXPECT_EQ(model->settings().whisperModel, unknown);
    EXPECT_EQ(model->settings().formatterModel, QStringLiteral("gemini-0-custom"));
    pick(find<QComboBox>(QStringLiteral("whisperModel")), QStringLiteral("base.en (fallback)"));
    EXPECT_EQ(model->settings().whisperModel, QStringLiteral("base.en"));

    tab->resize(500, 640);
    render(*tab, {500, 640}, Appearance::light,
           TestHome::picturePath(QStringLiteral("settings-models-unknown.png")));
}

// The button must agree with the trim used when saving: text that trims to nothing leaves it
// disabled, even if it consists of U+00A0 and U+2003. " k " still holds a letter and enables it.
TEST_F(ModelSettingsTest, TheSaveButtonUsesTheKeyringsTrim)
{
    makeTab();
    auto *save = find<QPushButton>(QStringLiteral("saveKey"));
    const std::pair<QString, bool> cases[] = {
        {QString(), false},
        {QStringLiteral("  \t "), false},
        {QStringLiteral("\u00A0\u2003"), false}, // other white space the keyring trims too
        {QStringLiteral(" k "), true},
    };
    for (const auto &[text, enabled] : cases) {
        type(text);
        EXPECT_EQ(save->isEnabled(), enabled) << text.toStdString();
    }
}

// Follows one key from the field to the places it must reach: the keychain gets it trimmed, the
// tab forgets the text and reports success, and the controller gets a new formatter.
TEST_F(ModelSettingsTest, SavingStoresTheTrimmedKeyAndRebuildsTheFormatter)
{
    makeTab();
    showAndLookUp();
    auto *field = find<QLineEdit>(QStringLiteral("apiKey"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Paste a Google AI Studio key"));
    EXPECT_FALSE(model->formatterHolder().hasAPIKey());
    // Kept alive for the comparison after the save, so the new formatter cannot have the same
    // address.
    const std::shared_ptr<Formatter> before = controller().formatter();

    type(QStringLiteral("  AIza-key\t"));
    saveTyped();
    EXPECT_EQ(storedKey, QStringLiteral("AIza-key"));
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Saved in keyring"));
    EXPECT_TRUE(tab->saved());
    // isVisibleTo() asks whether the label would show when the tab does, so it depends on the
    // label's own state and not on the window's.
    EXPECT_TRUE(find<QLabel>(QStringLiteral("keySaved"))->isVisibleTo(tab.get()));
    EXPECT_FALSE(find<QLabel>(QStringLiteral("keySaveError"))->isVisibleTo(tab.get()));
    EXPECT_TRUE(model->formatterHolder().hasAPIKey());
    EXPECT_NE(controller().formatter(), before);
    // The field was emptied by the save, and an empty key cannot be saved.
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("saveKey"))->isEnabled());
}

TEST_F(ModelSettingsTest, ARefusedSaveShowsAnErrorAndKeepsTheText)
{
    makeTab();
    showAndLookUp();
    // Set after the lookup, so that the tab has its normal starting state and only the save is
    // refused.
    refusesKeySave = true;
    type(QStringLiteral("AIza-key"));
    saveTyped();
    // One click makes one attempt; a refusal is not retried behind the user's back.
    EXPECT_EQ(keySaves, 1);
    EXPECT_EQ(storedKey, std::nullopt);
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("apiKey"))->text(), QStringLiteral("AIza-key"));
    EXPECT_FALSE(tab->saved());
    EXPECT_FALSE(find<QLabel>(QStringLiteral("keySaved"))->isVisibleTo(tab.get()));
    auto *error = find<QLabel>(QStringLiteral("keySaveError"));
    EXPECT_TRUE(error->isVisibleTo(tab.get()));
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("The key could not be saved")));
    // The kept text leaves the button usable, and the second saveTyped() below depends on that: it
    // clicks again without typing.
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("saveKey"))->isEnabled());
    render(*tab, {500, 640}, Appearance::light,
           TestHome::picturePath(QStringLiteral("settings-models-refused.png")));

    // The next save that works clears the error.
    refusesKeySave = false;
    saveTyped();
    EXPECT_EQ(storedKey, QStringLiteral("AIza-key"));
    EXPECT_FALSE(find<QLabel>(QStringLiteral("keySaveError"))->isVisibleTo(tab.get()));
    EXPECT_TRUE(tab->saved());
}

TEST_F(ModelSettingsTest, TheWindowStaysLiveWhileTheKeyringHoldsTheSave)
{
    // A keyring waiting for the user to unlock it, until the test answers for the user.
    std::promise<void> unlocked;
    // The save waits on this future, so the test decides when the keyring answers.
    keychain->saveWaitsFor = unlocked.get_future().share();
    makeTab();
    showAndLookUp();
    type(QStringLiteral("AIza-key"));
    find<QPushButton>(QStringLiteral("saveKey"))->click();

    bool ticked = false;
    // A zero timer fires only when the event loop runs. Its tick during the held save shows that
    // the window's thread is not the one waiting.
    QTimer::singleShot(0, tab.get(), [&ticked] { ticked = true; });
    ASSERT_TRUE(AsyncTesting::runUntil([&ticked] { return ticked; }));
    EXPECT_TRUE(tab->saving());
    // Locking the field and the button for the duration prevents a second save and a change to the
    // text that is being stored.
    EXPECT_TRUE(find<QLineEdit>(QStringLiteral("apiKey"))->isReadOnly());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("saveKey"))->isEnabled());
    render(*tab, {500, 640}, Appearance::light,
           TestHome::picturePath(QStringLiteral("settings-models-saving.png")));

    // Releases the waiting save. Without this the wait below could not end with saving() false.
    unlocked.set_value();
    ASSERT_TRUE(AsyncTesting::runUntil([this] { return !tab->saving(); }));
    EXPECT_TRUE(tab->saved());
    EXPECT_FALSE(find<QLabel>(QStringLiteral("keySaveError"))->isVisibleTo(tab.get()));
}

TEST_F(ModelSettingsTest, TheKeyringIsAskedOnceWhenTheTabFirstShows)
{
    storedKey = QStringLiteral("stored");
    make();
    // A reference, so it follows the count as it grows, while atStart below keeps the value from
    // before the tab existed.
    const int &keyReads = keychain->keyReads;
    // The model may already have read the key while starting, so the later checks count from here
    // and not from zero.
    const int atStart = keyReads;
    makeTab();
    EXPECT_EQ(keyReads, atStart);
    // Before the answer the tab does not know whether a key is stored, so the hint makes no claim
    // either way.
    EXPECT_TRUE(find<QLineEdit>(QStringLiteral("apiKey"))->placeholderText().isEmpty());
    showAndLookUp();
    EXPECT_EQ(keyReads, atStart + 1);
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("apiKey"))->placeholderText(),
              QStringLiteral("Saved in keyring"));
    // The key itself never reaches the field.
    EXPECT_TRUE(find<QLineEdit>(QStringLiteral("apiKey"))->text().isEmpty());

    // Repainting, hiding and showing again must not repeat the question. After three rounds and a
    // settings change the count is still one above the start.
    for (int i = 0; i < 3; ++i) {
        tab->repaint();
        tab->hide();
        tab->show();
        settle();
    }
    change([](TesselSettings &s) { s.vocabularyBiasing = false; });
    settle();
    EXPECT_EQ(keyReads, atStart + 1);
}

TEST_F(ModelSettingsTest, ChoosingAnotherWhisperModelStartsItsDownloadInTheRow)
{
    // Starts from a loaded model, so that "Downloading speech model" further down can only come
    // from the pick.
    makeReady();
    makeTab();
    auto *status = tab->findChild<ModelStatus *>();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Model ready"));
    pick(find<QComboBox>(QStringLiteral("whisperModel")),
         QStringLiteral("tiny.en (fastest, least accurate)"));
    EXPECT_EQ(status->text(), QStringLiteral("Downloading speech model"));
    // The bar runs from 0 to 1000 and stands at 0 because no progress has been reported for the
    // new variant yet.
    EXPECT_EQ(status->progressBar()->maximum(), 1000);
    EXPECT_EQ(status->progressBar()->value(), 0);
}

// The file depends on the chosen model and the language together: small.en serves English, while
// German needs the multilingual small. The test follows that switch through the download to the
// moment the new file is in use.
TEST_F(ModelSettingsTest, TheFileInUseFollowsTheLanguageAndTheOtherFileDownloadsInTheRow)
{
    makeReady();
    makeTab();
    auto *file = find<QLabel>(QStringLiteral("speechModelFile"));
    auto *status = tab->findChild<ModelStatus *>();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(file->text(), QStringLiteral("In use: ggml-small.en.bin (English only)"));
    EXPECT_FALSE(status->englishOnlyNote()->isVisibleTo(tab.get()));

    change([](TesselSettings &s) { s.language = QStringLiteral("de"); });
    // Still downloading, and the built-in recognition knows no German: nothing is in use.
    EXPECT_EQ(file->text(),
              QStringLiteral("Not in use yet: ggml-small.bin (multilingual, German)"));
    EXPECT_EQ(speechModel().variant, QStringLiteral("small"));
    EXPECT_EQ(status->text(), QStringLiteral("Downloading speech model"));
    EXPECT_EQ(status->progressBar()->value(), 0);
    EXPECT_TRUE(status->englishOnlyNote()->isVisibleTo(tab.get()));
    EXPECT_EQ(status->englishOnlyNote()->text(),
              QStringLiteral("The stand-in speech recognition knows only English, so dictation "
                             "in your language starts when this model is ready."));
    // A quarter of the download is reported so that the pictures show a bar that is partly filled.
    speechModel().progress(0.25);
    settle();
    for (const auto &[appearance, name] :
         {std::pair {Appearance::light, "light"}, std::pair {Appearance::dark, "dark"}})
        render(*tab, {500, 640}, appearance,
               TestHome::picturePath(
                   QStringLiteral("settings-models-german-%1.png").arg(QLatin1String(name))));

    // Moves the test's clock past the load time, so the model becomes ready without a real wait.
    clock->advance(loadSeconds);
    settle();
    EXPECT_EQ(status->text(), QStringLiteral("Model ready"));
    EXPECT_EQ(file->text(), QStringLiteral("In use: ggml-small.bin (multilingual, German)"));
    EXPECT_FALSE(status->englishOnlyNote()->isVisibleTo(tab.get()));

    // Detection uses the same multilingual file: nothing new to download.
    const size_t built = speechModels.size();
    change([](TesselSettings &s) { s.language = QStringLiteral("auto"); });
    EXPECT_EQ(file->text(),
              QStringLiteral("In use: ggml-small.bin (multilingual, language detected)"));
    // Every speech model made is kept in this list, so an equal size means that the change to
    // "auto" built none.
    EXPECT_EQ(speechModels.size(), built);
    EXPECT_EQ(status->text(), QStringLiteral("Model ready"));
}

// Compares the section before and after a key is saved: first "None" with a note on what to do and
// no model picker, then the formatter's name with the picker and no note.
TEST_F(ModelSettingsTest, SaysWhichFormatterIsInUse)
{
    make();
    makeTab();
    QLabel *inUse = find<QLabel>(QStringLiteral("formatterInUse"));
    // These pointers are used directly below, so a missing widget has to end the test here.
    ASSERT_TRUE(inUse);
    QLabel *note = find<QLabel>(QStringLiteral("formattingNote"));
    ASSERT_TRUE(note);
    QComboBox *picker = find<QComboBox>(QStringLiteral("formatterModel"));
    ASSERT_TRUE(picker);
    // Signed out and no key: nothing formats, and one note says what to do here: the key field
    // below, or the service's file by its real path and signing in (never "Settings → Models",
    // this tab); no model choice under "None".
    EXPECT_EQ(inUse->text(), QStringLiteral("None"));
    EXPECT_TRUE(note->isVisibleTo(tab.get()));
    EXPECT_FALSE(note->text().contains(QStringLiteral("Settings")));
    // The path in the note carries invisible break marks, which visible() removes before the
    // search. Just the end of the path is compared, since its beginning depends on the home
    // directory.
    EXPECT_TRUE(
        visible(note->text()).contains(QStringLiteral("/Parlo/service/parlo-service.conf")));
    EXPECT_TRUE(note->text().contains(QStringLiteral("sign in")));
    EXPECT_FALSE(picker->isVisibleTo(tab.get()));

    // A saved key formats directly without an account, and the built-in service is handed it.
    std::optional<QString> handed;
    // Connected before the save so that the signal cannot be missed. The optional starts empty, so
    // it also tells a signal that never came from one with a key.
    QObject::connect(&model->formatterHolder(), &FormatterHolder::keyInstalled,
                     [&](const std::optional<QString> &key) { handed = key; });
    type(QStringLiteral(" AIza-key "));
    saveTyped();
    EXPECT_EQ(inUse->text(), QStringLiteral("Gemini (gemini-3.5-flash-lite), with your own key"));
    EXPECT_FALSE(note->isVisibleTo(tab.get()));
    EXPECT_TRUE(picker->isVisibleTo(tab.get()));
    EXPECT_EQ(handed, std::optional<QString>(QStringLiteral("AIza-key")));
    for (const auto &[appearance, name] :
         {std::pair {Appearance::light, "light"}, std::pair {Appearance::dark, "dark"}})
        render(*tab, {500, 640}, appearance,
               TestHome::picturePath(
                   QStringLiteral("settings-models-in-use-%1.png").arg(QLatin1String(name))));
}

// A model server named in the service's file formats: the tab says so, and neither the key's
// sentence nor the Gemini model choice pretends otherwise.
TEST_F(ModelSettingsTest, AModelServerInUseIsWhatTheTabShows)
{
    make();
    FakeHttpServer service;
    // The address and the account are set in one change; with the token below they make the user
    // signed in to the fake service.
    change([&](TesselSettings &s) {
        s.serverURLOverride = service.url().toString();
        s.accountEmail = QStringLiteral("ada@example.org");
    });
    token = QStringLiteral("token");
    // Asked again whenever the settings or the account change.
    service.setFallback(FakeHttpServer::json(200, Json {{"ok", true}, {"model", "openai"}}));
    makeTab();
    // The service answers over HTTP, so the event loop has to run until the holder has taken the
    // reply and reports that formatting is on.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model->formatterHolder().formatting() == FormatterHolder::Formatting::on; }));
    settle();
    tab->resize(500, 600);
    tab->show();
    settle();
    EXPECT_EQ(find<QLabel>(QStringLiteral("formatterInUse"))->text(),
              QStringLiteral("Your model server, through the Parlo service"));
    EXPECT_FALSE(find<QLabel>(QStringLiteral("formattingNote"))->isVisibleTo(tab.get()));
    EXPECT_FALSE(find<QComboBox>(QStringLiteral("formatterModel"))->isVisibleTo(tab.get()));
    // Searches every label on show, wherever it sits in the tab, for advice about a Gemini key.
    // Hidden labels may keep such text, so they are skipped.
    for (const QLabel *label : tab->findChildren<QLabel *>())
        if (label->isVisibleTo(tab.get())) {
            EXPECT_FALSE(label->text().contains(QStringLiteral("AI Studio")))
                << label->text().toStdString();
        }
    for (const auto &[appearance, name] :
         {std::pair {Appearance::light, "light"}, std::pair {Appearance::dark, "dark"}})
        render(*tab, {500, 640}, appearance,
               TestHome::picturePath(
                   QStringLiteral("settings-models-server-%1.png").arg(QLatin1String(name))));
}

// Signed out, with a model server already named in the service's file: what is missing is
// signing in, and the tab says so, with no model choice under "None".
TEST_F(ModelSettingsTest, SignedOutWithAModelServerNamedItAsksToSignIn)
{
    make();
    FakeHttpServer service;
    // Asked again whenever the settings or the account change.
    service.setFallback(FakeHttpServer::json(200, Json {{"ok", true}, {"model", "openai"}}));
    // Sets the address but no account, which leaves the user signed out while the service already
    // names its model.
    change([&](TesselSettings &s) { s.serverURLOverride = service.url().toString(); });
    makeTab();
    // Formatting stays off here, so the wait is for the other fact the service reports: that it
    // would format after signing in.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model->formatterHolder().serviceFormatsOnceSignedIn(); }));
    settle();
    tab->resize(500, 600);
    tab->show();
    settle();
    QLabel *note = find<QLabel>(QStringLiteral("formattingNote"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("formatterInUse"))->text(), QStringLiteral("None"));
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("To format math with the language model")));
    EXPECT_TRUE(note->text().contains(QStringLiteral("sign in on the Account tab")));
    // A server is already named, so advice to name one would send the user to a step that is done.
    EXPECT_FALSE(note->text().contains(QStringLiteral("name a model server")));
    EXPECT_FALSE(find<QComboBox>(QStringLiteral("formatterModel"))->isVisibleTo(tab.get()));
    for (const auto &[appearance, name] :
         {std::pair {Appearance::light, "light"}, std::pair {Appearance::dark, "dark"}})
        render(*tab, {500, 640}, appearance,
               TestHome::picturePath(
                   QStringLiteral("settings-models-sign-in-%1.png").arg(QLatin1String(name))));
}

// What the formatting section says in each situation: what is missing, and the model choice only
// where it applies.
TEST(ModelSettingsAdvice, SaysWhatIsMissingInEachSituation)
{
    using Formatting = FormatterHolder::Formatting;
    // A fixed path, so the expected text does not depend on the machine the test runs on.
    const QString file = QStringLiteral("~/.local/share/Parlo/service/parlo-service.conf");
    // The general advice. Where a row passes it in, the tab puts its own wording in the note; any
    // other sentence, such as the one about the service not starting, is shown as it is.
    const QString howTo = FormatterHolder::howToTurnOnFormatting();
    const struct
    {
        const char *name;
        // Filled by position: the formatting state as an int, the sentence that goes with it,
        // three flags of which the first says whether the user is signed in, and the path, which
        // the loop fills in.
        ModelSettings::Situation situation;
        QString inUse;
        QString noteHas; // empty: no note
        bool picker;
    } cases[] = {
        {"own key",
         {int(Formatting::on),
          "Gemini (gemini-3.5-flash-lite), with your own key",
          false,
          false,
          false,
          {}},
         "Gemini (gemini-3.5-flash-lite), with your own key",
         {},
         true},
        {"service's Gemini",
         {int(Formatting::on),
          "Gemini (gemini-3.5-flash-lite), through the Parlo service",
          true,
          false,
          false,
          {}},
         "Gemini (gemini-3.5-flash-lite), through the Parlo service",
         {},
         true},
        {"model server",
         {int(Formatting::on),
          "Your model server, through the Parlo service",
          true,
          true,
          false,
          {}},
         "Your model server, through the Parlo service",
         {},
         false},
        {"signed out, server named",
         {int(Formatting::off), howTo, false, false, true, {}},
         "None",
         "sign in on the Account tab. Or paste a Gemini key below.",
         false},
        {"signed out, nothing named",
         {int(Formatting::off), howTo, false, false, false, {}},
         "None",
         "paste a Gemini key below, or name a model server in",
         false},
        {"signed in, no model",
         {int(Formatting::off), howTo, true, false, false, {}},
         "None",
         "paste a Gemini key below, or name a model server in",
         false},
        {"service's own sentence",
         {int(Formatting::off), "The Parlo service did not start.", false, false, false, {}},
         "None",
         "The Parlo service did not start.",
         false},
        {"checking",
         {int(Formatting::unknown), {}, true, false, false, {}},
         "Checking…",
         {},
         false},
    };
    // Taken by value because the next step writes the path into it, and the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        c.situation.configFile = file;
        const ModelSettings::Advice advice = ModelSettings::advice(c.situation);
        EXPECT_EQ(advice.inUse, c.inUse);
        // Needed beside the check below: every string contains the empty one, so that check alone
        // would pass a note that should not be there.
        EXPECT_EQ(advice.note.isEmpty(), c.noteHas.isEmpty());
        EXPECT_TRUE(advice.note.contains(c.noteHas)) << advice.note.toStdString();
        EXPECT_EQ(advice.pickerShown, c.picker);
        // The path whole, as the user would type it, when the note names it.
        if (advice.note.contains(u'/')) {
            // Compared without the break marks, so the path must be complete and in order once
            // they are taken out.
            EXPECT_TRUE(visible(advice.note).contains(file));
        }
        // Someone already signed in must not be told to do so, whatever else is missing.
        if (c.situation.signedIn) {
            EXPECT_FALSE(advice.note.contains(QStringLiteral("sign in")));
        }
    }
}

// A note that names the file breaks its lines after a separator, never inside a name.
TEST(ModelSettingsAdvice, APathBreaksOnlyAfterItsSeparators)
{
    const QString file = QStringLiteral("~/.local/share/Parlo/service/parlo-service.conf");
    // The case with a server named and nobody signed in, chosen by the third flag; its note names
    // the file.
    const QString note = ModelSettings::advice({int(FormatterHolder::Formatting::off),
                                                FormatterHolder::howToTurnOnFormatting(), false,
                                                false, true, file})
                             .note;
    QFont font;
    // A size in pixels keeps the text in proportion to the widths tried below, whatever the
    // screen's resolution.
    font.setPixelSize(13);
    const int start = note.indexOf(QStringLiteral("~/"));
    ASSERT_GE(start, 0);
    int breaksInPath = 0;
    // Tries 43 widths, from 120 to 414 in steps of 7, so that lines end at many different places
    // in the path.
    for (int width = 120; width <= 420; width += 7) {
        QTextLayout layout(note, font);
        QTextOption option;
        // This mode may break inside a word when nothing else fits, so the test also fails if a
        // stretch between two marks is too long for a narrow line.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
            line.setLineWidth(width);
        layout.endLayout();
        // Starts at the second line, because the first does not follow a break.
        for (int i = 1; i < layout.lineCount(); ++i) {
            const int at = layout.lineAt(i).textStart();
            // Skips lines that start outside the path. Its length is taken with the marks
            // included, as they are part of the note; the plain path would end the range too
            // early.
            if (at <= start || at >= start + ModelSettings::breakableAtSeparators(file).size())
                continue;
            ++breaksInPath;
            // The last character of the line before must be the mark that allows a break; any
            // other means that a name was split.
            EXPECT_EQ(note.at(at - 1), QChar(0x200B))
                << width << " " << visible(note.mid(at - 10, 20)).toStdString();
        }
    }
    // Guards against a test that checked nothing: if no width broke the path, the loop would pass
    // without a single comparison.
    EXPECT_GT(breaksInPath, 0);
}

// Draws the tab once in each appearance and writes the pictures; it sets no expectation on their
// content here.
TEST_F(ModelSettingsTest, TabRendersInBothAppearances)
{
    makeReady();
    makeTab();
    for (const auto &[appearance, name] :
         {std::pair {Appearance::light, "light"}, std::pair {Appearance::dark, "dark"}}) {
        render(*tab, {500, 640}, appearance,
               TestHome::picturePath(
                   QStringLiteral("settings-models-%1.png").arg(QLatin1String(name))));
    }
}

TEST_F(ModelSettingsTest, IsTheSettingsWindowsModelsTab)
{
    makeReady();
    SettingsView view(ModelParts::settings(*model), true);
    auto *models = view.findChild<ModelSettings *>(QStringLiteral("modelSettings"));
    ASSERT_NE(models, nullptr);
    // Selects the page by position. A page that is not current is hidden, so the last check passes
    // only if index 3 is the Models tab.
    view.tabs()->setCurrentIndex(3);
    view.show(); // the window sizes itself to its pages when shown
    settle();
    render(view, view.size(), Appearance::light,
           TestHome::picturePath(QStringLiteral("settings-models-window.png")));
    EXPECT_TRUE(models->isVisible());
}

} // namespace
