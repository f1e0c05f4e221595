// Every view of the history (the menu's History window, the main window's History page and the
// Home page's recent list) follows the store through whatever changes it: a finished dictation,
// a clear from Settings, a clear in either history view.
#include "MainWindowFixture.h"

#include "Shell/AppDelegate.h"
#include "Shell/ModelParts.h"
#include "Windows/HistoryView.h"
#include "Windows/HistoryWindow.h"
#include "Windows/HomePage.h"
#include "Windows/HomePageFigures.h"
#include "Windows/MainWindow.h"
#include "Windows/SettingsGeneral.h"

#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

namespace {

// Drives one long scenario against two windows opened through the delegate's registry and one main
// window built directly, all fed by the same app model. Each step changes the store, by a finished
// dictation or by a clear, and then expectEveryViewMatchesTheStore compares what the views hold
// with a fresh load. Records are reduced to their ids, so the comparison covers which records are
// there and in what order, not their text.
QList<QUuid> ids(const DictationRecords &records)
{
    QList<QUuid> list;
    for (const DictationRecord &record : records)
        list.append(record.id);
    return list;
}

class HistoryWiringTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        delegate = std::make_unique<AppDelegate>(services(), QStringList {QStringLiteral("parlo")});
        window = qobject_cast<HistoryWindow *>(delegate->windows().open(WindowRegistry::history));
        home = qobject_cast<MainWindow *>(delegate->windows().open(WindowRegistry::home));
        // A second main window is needed because a window shows one page at a time: recent() casts
        // the registry window's page to HomePage, while page() needs this one to show a
        // HistoryView.
        pages = std::make_unique<MainWindow>(ModelParts::home(app()), nullptr,
                                             MainWindowSection::history);
        pages->show();
        // qobject_cast gives null for a window of another type. A fatal failure here skips the
        // test body, which uses both pointers unchecked.
        ASSERT_TRUE(window && home);
    }

    void TearDown() override
    {
        // Built from parts of the delegate's model, so it has to go before the delegate does.
        pages.reset();
        delegate.reset();
        VirtualClock::settle();
    }

    AppModel &app() { return delegate->model(); }
    HistoryView *page() const { return qobject_cast<HistoryView *>(pages->page()); }
    RecentList *recent() const { return qobject_cast<HomePage *>(home->page())->recentList(); }

    // A dictation the controller finished: stored, then announced.
    void finishDictation(const QString &output)
    {
        // Each call gets a fresh id, so dictations with the same transcript still compare as
        // different records.
        DictationRecord record;
        record.id = QUuid::createUuid();
        record.date = clock->date();
        record.mode = DictationMode::dictate;
        record.transcript = QStringLiteral("spoken words");
        record.output = output;
        app().history()->append(record);
        emit app().controller().lastRecordChanged(record);
    }

    static void confirmClear(HistoryView &view)
    {
        // The click has to return with the question still open, since the lines below find it and
        // press its button.
        view.clearButton()->click();
        QMessageBox *question = view.clearConfirmation();
        ASSERT_NE(question, nullptr);
        for (QAbstractButton *button : question->buttons())
            if (button->text() == QStringLiteral("Clear history")) {
                button->click();
                return;
            }
        FAIL() << "no Clear history button";
    }

    void clearFromSettings()
    {
        QWidget *settings = delegate->windows().open(WindowRegistry::settings);
        ASSERT_NE(settings, nullptr);
        auto *general = settings->findChild<GeneralSettings *>();
        ASSERT_NE(general, nullptr);
        general->findChild<QPushButton *>(QStringLiteral("clearHistory"))->click();
        ASSERT_NE(general->clearDialog(), nullptr);
        general->clearDialog()->findChild<QPushButton *>(QStringLiteral("confirmClear"))->click();
    }

    // Every view shows what the store holds, newest first.
    void expectEveryViewMatchesTheStore(const char *step)
    {
        // Updates still pending get to run before any view is read.
        settle();
        const QList<QUuid> stored = ids(app().history()->load());
        EXPECT_EQ(ids(window->view()->records()), stored) << step << ": History window";
        EXPECT_EQ(ids(page()->records()), stored) << step << ": History page";
        // mid() returns the whole list when fewer than recentCount records are stored, so short
        // histories need no special case.
        EXPECT_EQ(ids(recent()->records()), stored.mid(0, HomePage::recentCount))
            << step << ": recent list";
        // isVisible() is also false inside a hidden window, so the steps with an empty store need
        // the History window to be showing.
        EXPECT_EQ(window->view()->emptyState()->isVisible(), stored.isEmpty()) << step;
    }

    std::unique_ptr<AppDelegate> delegate;
    HistoryWindow *window = nullptr;
    MainWindow *home = nullptr;
    std::unique_ptr<MainWindow> pages;
};

TEST_F(HistoryWiringTest, EveryViewFollowsTheStoreThroughDictationsAndClears)
{
    expectEveryViewMatchesTheStore("at first");

    finishDictation(QStringLiteral("First."));
    finishDictation(QStringLiteral("Second."));
    expectEveryViewMatchesTheStore("finished dictations");
    // Matching alone would also pass with the store and every view empty; the count proves both
    // dictations arrived.
    ASSERT_EQ(window->view()->records().size(), 2);

    clearFromSettings();
    expectEveryViewMatchesTheStore("cleared from Settings");
    ASSERT_TRUE(window->view()->records().isEmpty());

    finishDictation(QStringLiteral("Third."));
    expectEveryViewMatchesTheStore("a dictation after the clear");
    confirmClear(*window->view());
    expectEveryViewMatchesTheStore("cleared in the History window");
    // Asks the store itself: had the clear done nothing, views still listing "Third." would match
    // it and the step above would pass.
    ASSERT_TRUE(app().history()->load().isEmpty());

    finishDictation(QStringLiteral("Fourth."));
    expectEveryViewMatchesTheStore("another dictation");
    confirmClear(*page());
    expectEveryViewMatchesTheStore("cleared on the History page");
    ASSERT_TRUE(app().history()->load().isEmpty());
}

} // namespace
