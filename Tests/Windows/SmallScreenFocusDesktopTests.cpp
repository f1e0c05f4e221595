// On a 640 × 512 screen the focused control shows whole, its ring included: Home's practice box
// reached with Tab from the speech model's "Try again" sits inside the page's visible part.
#include "MainWindowFixture.h"

#include "Shell/ModelParts.h"
#include "Support/TestHome.h"
#include "Windows/HomePage.h"
#include "Windows/MainWindow.h"
#include "Windows/WindowFit.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace {

class SmallScreenFocusTest : public MainWindowFixture
{
protected:
    // The style is set before a test makes any window, so sizes and focus rings are those the
    // application draws.
    void SetUp() override { useParloStyle(); }
};

TEST_F(SmallScreenFocusTest, TheFocusedPracticeBoxIsWholeInViewAfterTabFromTryAgain)
{
    makeReady();
    // The failure is set before `load`, and the clock then runs one second past the load time, so
    // the load ends as failed and Home offers "Try again".
    speechModel().failure = QStringLiteral("The download was interrupted.");
    model->speechModel().load();
    clock->advance(loadSeconds + 1);
    ASSERT_EQ(model->speechModel().state().kind(), ModelState::Kind::failed);
    storedRecord(QStringLiteral("The integral of x squared is x cubed over three."), 60, 9);

    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        MainWindow main(ModelParts::home(*model), {}, MainWindowSection::home);
        // The screen is passed in as a rectangle, so the window gets its small-screen size
        // whatever the real desktop measures.
        main.resize(WindowFit::bounded(
            MainWindow::initialSize,
            WindowFit::room(QRect(0, 0, 640, 512), WindowFit::frameOf(nullptr))));
        AppColors::forceAppearance(&main, appearance);
        showActive(main);
        auto *page = main.findChild<HomePage *>();
        ASSERT_TRUE(page);
        QPushButton *retry = nullptr;
        // Hidden buttons may carry the same text and cannot take the focus, so the visible one is
        // picked.
        for (QPushButton *each : page->findChildren<QPushButton *>())
            if (each->text() == QStringLiteral("Try again") && each->isVisible())
                retry = each;
        ASSERT_TRUE(retry) << "no Try again on Home";
        QPlainTextEdit *box = nullptr;
        for (QPlainTextEdit *each : page->findChildren<QPlainTextEdit *>())
            if (each->accessibleName() == QStringLiteral("Practice box"))
                box = each;
        ASSERT_TRUE(box);
        // The ring is the box's card round the field.
        const QWidget *ring = box->parentWidget();

        // Rounds 0 and 2 start at the top of the page, 1 and 3 at the bottom, so the box has to be
        // brought into view from both directions.
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            page->verticalScrollBar()->setValue(round % 2 ? page->verticalScrollBar()->maximum()
                                                          : 0);
            retry->setFocus(Qt::TabFocusReason);
            settle();
            // Ten steps bound the walk if Tab never reaches the box; the assertion after the loop
            // then reports it.
            for (int step = 0; step < 10 && QApplication::focusWidget() != box; ++step) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                settle();
            }
            ASSERT_EQ(QApplication::focusWidget(), box);
            // The card is mapped into viewport coordinates, where `contains` needs all four edges
            // inside. In a viewport 400 high, a card at y 300 fits with height 100, its bottom
            // being 399, but not with 101.
            const QRect shown(ring->mapTo(page->viewport(), QPoint(0, 0)), ring->size());
            EXPECT_TRUE(page->viewport()->rect().contains(shown))
                << "the box at y " << shown.y() << ".." << shown.bottom()
                << ", the visible part ends at " << page->viewport()->height();
        }
        EXPECT_TRUE(main.grab().save(
            TestHome::picturePath(QStringLiteral("home-640x512-practice-focused-%1.png")
                                      .arg(appearance == Appearance::dark ? "dark" : "light"))));
    }
}

} // namespace
