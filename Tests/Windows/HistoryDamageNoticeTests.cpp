// What the stores took away from damaged or overlong files is told on the History page: by the
// first page the user sees, once, above the list or the empty page, readable in both appearances.
#include "HistoryFixture.h"
#include "HistoryWindowRendering.h"

#include "Store/DamageNotices.h"
#include "Style/ColoredLabel.h"
#include "Style/Contrast.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString setAside
    = QStringLiteral("Parlo couldn\u2019t read your history and set the file aside as "
                     "\u201c/home/someone/.local/share/Parlo/history.jsonl.unreadable\u201d: it is "
                     "larger than 268435456 bytes.");
const QString cut = QStringLiteral(
    "Your history held more than the 200 dictations Parlo keeps; the older ones were removed.");

// Where the pictures go: PARLO_SHOTS when set (to look at them), else the test's own folder.
QString shotPath(const QTemporaryDir &own, const QString &name)
{
    const QString chosen = qEnvironmentVariable("PARLO_SHOTS");
    return QDir(chosen.isEmpty() ? own.path() : chosen).filePath(name);
}

TEST(HistoryDamageNotice, TheFirstPageShownTellsItOnceAndLaterReportsJoinIt)
{
    DamageNotices::shared().take();
    HistoryFixture f;
    HistoryWindow hidden(f.services());
    DamageNotices::shared().report(setAside);
    hidden.view()->reload();
    QApplication::processEvents();
    EXPECT_FALSE(hidden.view()->damageNotice()->isVisibleTo(hidden.view()))
        << "a page nobody sees takes nothing";

    HistoryWindow seen(f.services());
    seen.show();
    QApplication::processEvents();
    ColoredLabel *notice = seen.view()->damageNotice();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), setAside);

    // Reported while the page shows (the start's retention ends after the first window).
    DamageNotices::shared().report(cut);
    QApplication::processEvents();
    EXPECT_EQ(notice->text(), setAside + QLatin1Char('\n') + cut);

    // Said once: another page, and this one reloading, tell nothing new.
    HistoryWindow later(f.services());
    later.show();
    QApplication::processEvents();
    EXPECT_FALSE(later.view()->damageNotice()->isVisible());
    seen.view()->reload();
    EXPECT_EQ(notice->text(), setAside + QLatin1Char('\n') + cut);
}

TEST(HistoryDamageNotice, RendersReadablyOverTheEmptyPageAndTheListInLightAndDark)
{
    const QTemporaryDir own;
    for (const bool empty : {true, false}) {
        DamageNotices::shared().take();
        HistoryFixture f;
        if (empty)
            f.history.removeAll();
        HistoryWindow window(f.services());
        DamageNotices::shared().report(empty ? setAside : cut);
        for (const auto &[appearance, name] :
             {std::pair {Appearance::light, "light"}, std::pair {Appearance::dark, "dark"}}) {
            SCOPED_TRACE(std::string(name) + (empty ? " empty" : " list"));
            const QString path = shotPath(
                own,
                QStringLiteral("history-damage-%1-%2.png")
                    .arg(empty ? QStringLiteral("empty") : QStringLiteral("list"), name));
            if (empty) {
                // The empty page holds less ink than the list the shared check asks for.
                AppColors::forceAppearance(&window, appearance);
                window.resize(720, 520);
                window.show();
                window.view()->reload();
                QApplication::processEvents();
                EXPECT_TRUE(window.grab().toImage().save(path));
                EXPECT_TRUE(window.view()->emptyState()->isVisible());
            } else {
                renderHistoryWindow(window, appearance, path);
            }
            ColoredLabel *notice = window.view()->damageNotice();
            ASSERT_TRUE(notice->isVisible());
            EXPECT_EQ(notice->text(), empty ? setAside : cut);
            // Wrapped whole within the window: nothing of the sentence is cut.
            EXPECT_LE(notice->geometry().right(), window.width());
            EXPECT_GE(notice->height(), notice->heightForWidth(notice->width()));
            EXPECT_GE(contrastRatio(AppColors::warningText().resolved(appearance),
                                    AppColors::palette(appearance).color(QPalette::Window)),
                      4.5);
        }
    }
}

} // namespace
