// The main window: its sidebar, the sections' pages, the frame it keeps, and every page
// rendered in both appearances.

#include "MainWindowFixture.h"

#include "Shell/AppDelegate.h"
#include "Shell/ModelParts.h"
#include "Support/TestHome.h"
#include "Tessel.h"
#include "Windows/DictionaryPage.h"
#include "Windows/HelpPage.h"
#include "Windows/HistoryView.h"
#include "Windows/HomePage.h"
#include "Windows/HomePageCards.h"
#include "Windows/HomePageFigures.h"
#include "Windows/KeyCap.h"
#include "Windows/MainWindow.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

using MainWindowTest = MainWindowFixture;

namespace {

// The row that shows the section; the current row exists only while the list has the focus.
int selectedRow(const MainWindow &window)
{
    // Asks the selection model, not the list's current row. None or several selected rows both
    // give -1, so a comparison with a real row fails instead of quietly reading the first of many.
    const QModelIndexList rows = window.sidebar()->selectionModel()->selectedIndexes();
    return rows.size() == 1 ? rows.first().row() : -1;
}

} // namespace

TEST_F(MainWindowTest, OpensOnHomeWithTheFourSections)
{
    makeReady();
    MainWindow window(ModelParts::home(*model));
    EXPECT_EQ(window.objectName(), QStringLiteral("main"));
    EXPECT_EQ(window.windowTitle(), Tessel::name);
    EXPECT_EQ(window.size(), QSize(900, 640));
    EXPECT_EQ(window.minimumSize(), MainWindow::minimumContentSize);
    ASSERT_EQ(window.sidebar()->count(), 4);
    QStringList labels;
    for (int i = 0; i < 4; ++i)
        labels.append(window.sidebar()->item(i)->data(Qt::UserRole).toString());
    EXPECT_EQ(labels, (QStringList {"Home", "History", "Dictionary", "Help"}));
    EXPECT_EQ(selectedRow(window), 0);
    EXPECT_NE(qobject_cast<HomePage *>(window.page()), nullptr);

    int opened = 0;
    window.settingsLink()->click(); // nothing set: nothing happens
    // The handler is set after the window was built, so the link has to look it up at the moment
    // of the click. The count of 1 below also shows that the earlier click was not kept for later.
    window.openSettings = [&] { ++opened; };
    window.settingsLink()->click();
    EXPECT_EQ(opened, 1);
}

// The window the application opens asks the model for setup, as the tray menu does, so that the
// delegate opens the setup window.
TEST_F(MainWindowTest, TheSetupBannerAndTheHelpPageAskTheModelForSetup)
{
    // Denied before the delegate builds its model, so the home page is created with a permission
    // missing.
    permissions->microphone = false;
    auto delegate
        = std::make_unique<AppDelegate>(services(), QStringList {QStringLiteral("parlo")});
    int setups = 0;
    QObject::connect(&delegate->model(), &AppModel::setupAsked, [&] { ++setups; });
    auto *window = qobject_cast<MainWindow *>(delegate->windows().open(WindowRegistry::home));
    ASSERT_NE(window, nullptr);
    auto *home = qobject_cast<HomePage *>(window->page());
    ASSERT_NE(home, nullptr);
    home->setupBanner()->continueButton()->click();
    EXPECT_EQ(setups, 1);
    // Changing the section replaces the page, so `home` must not be used past this point. The help
    // page is fetched from the window again.
    window->setSection(MainWindowSection::help);
    auto *help = qobject_cast<HelpPage *>(window->page());
    ASSERT_NE(help, nullptr);
    help->setupButton()->click();
    EXPECT_EQ(setups, 2);
    // Destroyed by hand, because locals go in reverse order: `setups`, declared after the
    // delegate, would go first while the connected lambda still refers to it.
    delegate.reset();
    VirtualClock::settle();
}

TEST_F(MainWindowTest, SectionsComeFromTheirExactNames)
{
    EXPECT_EQ(fromRaw<MainWindowSection>(QStringLiteral("History")), MainWindowSection::history);
    // The raw value is "History" with a capital, unlike the enumerator `history`; the match is by
    // case and gives no value on a miss.
    EXPECT_FALSE(fromRaw<MainWindowSection>(QStringLiteral("history")));
    EXPECT_FALSE(fromRaw<MainWindowSection>(QStringLiteral("Settings")));
}

TEST_F(MainWindowTest, RowsSelectPagesBuiltAnew)
{
    makeReady();
    MainWindow window(ModelParts::home(*model));
    window.present();
    auto *home = qobject_cast<HomePage *>(window.page());
    // The typed text marks this very page. If row 0 later brought the same page back, the text
    // would still be in its box.
    home->practiceBox()->editor()->setPlainText(QStringLiteral("half typed"));

    // Rows follow the order of the sections, counted from 0: 3 is Help, 2 is Dictionary, 0 is
    // Home.
    window.sidebar()->setCurrentRow(3);
    EXPECT_EQ(window.section(), MainWindowSection::help);
    EXPECT_NE(qobject_cast<HelpPage *>(window.page()), nullptr);
    window.sidebar()->setCurrentRow(2);
    EXPECT_NE(qobject_cast<DictionaryPage *>(window.page()), nullptr);
    window.sidebar()->setCurrentRow(0);
    home = qobject_cast<HomePage *>(window.page());
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(home->practiceBox()->editor()->toPlainText().isEmpty());

    // "All history" selects the History row, as a click would.
    storedRecord(QStringLiteral("One."), 60);
    // The record was stored after this page was built, so the page rereads the history before its
    // list is used.
    home->reload();
    home->recentList()->allHistoryButton()->click();
    EXPECT_EQ(selectedRow(window), 1);
    ASSERT_NE(qobject_cast<HistoryView *>(window.page()), nullptr);
    EXPECT_EQ(qobject_cast<HistoryView *>(window.page())->records().size(), 1);

    // There is no empty selection.
    window.sidebar()->clearSelection();
    // Two ways to empty the selection are tried, clearing it and a current row of -1. Row 1 has to
    // stay selected, or the sidebar would no longer say which page is showing.
    window.sidebar()->setCurrentRow(-1);
    EXPECT_EQ(selectedRow(window), 1);

    // Closing only hides; the section survives.
    window.close();
    EXPECT_FALSE(window.isVisible());
    window.present();
    EXPECT_EQ(window.section(), MainWindowSection::history);
}

TEST_F(MainWindowTest, TheHistorySectionFollowsFinishedDictationsAndClearing)
{
    makeReady();
    // The empty second argument leaves the window without a store for its frame; the third picks
    // the section it opens on.
    MainWindow window(ModelParts::home(*model), {}, MainWindowSection::history);
    window.present();
    auto *history = qobject_cast<HistoryView *>(window.page());
    ASSERT_NE(history, nullptr);
    const DictationRecord record = storedRecord(QStringLiteral("Fresh."), 0);
    // Emitted by the test in place of a finished dictation. The record is already in the store, so
    // a view that rereads it on this signal finds one entry.
    emit controller().lastRecordChanged(record);
    EXPECT_EQ(history->records().size(), 1);

    int cleared = 0;
    QObject::connect(&model->historyNotice(), &HistoryNotice::cleared, [&] { ++cleared; });
    // The history is emptied before the signal goes out, so whoever rereads it on hearing of the
    // clearing finds nothing. The view's signal has to reach the model's notice exactly once.
    model->history()->removeAll();
    emit history->historyCleared();
    EXPECT_EQ(cleared, 1);
    EXPECT_TRUE(history->records().isEmpty());
}

TEST_F(MainWindowTest, KeepsItsFrameUnderItsName)
{
    makeReady();
    // An INI file in the test's own folder keeps the frame out of the user's settings. The pointer
    // is shared, so the same store serves both windows in turn.
    auto frames = std::make_shared<QSettings>(folder.filePath(QStringLiteral("frames.conf")),
                                              QSettings::IniFormat);
    {
        MainWindow window(ModelParts::home(*model), frames);
        window.present();
        window.resize(1000, 700);
        // Lets pending window events be handled before the close, so that the frame kept is the
        // resized one.
        QApplication::processEvents();
        window.close();
    }
    // The key is a string of its own, not the object name "main". Changing it would lose the
    // frames kept so far.
    EXPECT_TRUE(frames->contains(QStringLiteral("ParloHome")));
    // This window is not presented: its size comes back during construction, 1000 by 700 instead
    // of the 900 by 640 it opens with otherwise.
    MainWindow again(ModelParts::home(*model), frames);
    EXPECT_EQ(again.size(), QSize(1000, 700));
}

TEST_F(MainWindowTest, RendersEverySectionInBothAppearances)
{
    permissions->microphone = false;
    makeReady();
    change([](TesselSettings &s) {
        s.dictionaryWords
            = {QStringLiteral("Okonkwo"), QStringLiteral("Nakamura"), QStringLiteral("eigenvalue")};
    });
    // Counts down, so the second argument falls from 3600 to 600 and the record with the formula,
    // i = 1, is stored last.
    for (int i = 6; i >= 1; --i)
        storedRecord(i == 1 ? QStringLiteral("So $x^2 + \\frac{1}{2}$ holds for every x.")
                            : QStringLiteral("Send the report to Anna tomorrow, item %1.").arg(i),
                     i * 600, 12);
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        const QString name
            = appearance == Appearance::light ? QStringLiteral("light") : QStringLiteral("dark");
        for (const MainWindowSection section : allCases<MainWindowSection>()) {
            // A new window for each picture, opened directly on its section: 4 sections in 2
            // appearances make 8 files.
            MainWindow window(ModelParts::home(*model), {}, section);
            render(window, QSize(900, 640), appearance,
                   TestHome::picturePath(
                       QStringLiteral("mainwindow-%1-%2.png").arg(rawValue(section), name)));
        }
    }
    // The home page while recording, with a failed model.
    permissions->microphone = true;
    model->permissions().refresh();
    // Set before load(), as this load is the one meant to fail.
    speechModel().failure = QStringLiteral("The download was interrupted.");
    model->speechModel().load();
    // One second past the double's loading time, so the failure has arrived when the window is
    // built.
    clock->advance(loadSeconds + 1);
    // Puts the controller into the recording state without recording anything. The window is built
    // afterwards, so the key cap has to read the state on creation, not wait for a change.
    controller().previewState(DictationState::recording(DictationMode::dictate));
    MainWindow window(ModelParts::home(*model));
    auto *home = qobject_cast<HomePage *>(window.page());
    render(window, QSize(900, 640), Appearance::light,
           TestHome::picturePath(QStringLiteral("mainwindow-Home-recording-failed.png")));
    // isVisible() is true only once the whole window is shown, so these checks come after
    // render().
    EXPECT_TRUE(home->modelProblemCard()->isVisible());
    EXPECT_TRUE(home->talkCard()->keyCap()->lit());
    EXPECT_GE(home->talkCard()->keyCap()->width(), 104);
}
