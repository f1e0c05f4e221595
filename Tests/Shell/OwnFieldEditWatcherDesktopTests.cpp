// The edit watcher the application uses, against a real window of its own: a field deleted with
// its page tells the watcher, so that the watch ends without a lost-edit notice; a field that
// lives on, or one in another application, tells it nothing.

#include "Model/OwnFieldEditWatcher.h"
#include "Support/FakeEditWatcher.h"

#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

struct OwnFields : ::testing::Test
{
    std::shared_ptr<FakeEditWatcher> fake = std::make_shared<FakeEditWatcher>();
    OwnFieldEditWatcher watcher {fake};
    QWidget window;
    QPointer<QWidget> page = new QWidget(&window);
    QPointer<QLineEdit> box = new QLineEdit(page);

    void SetUp() override
    {
        (new QVBoxLayout(&window))->addWidget(page);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
        box->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == box; }, 10000));
    }
};

TEST_F(OwnFields, AFieldDeletedWithItsPageTellsTheWatcherOnce)
{
    watcher.didInsert(QStringLiteral("Hello."), {});
    EXPECT_EQ(fake->insertions().size(), 1);
    EXPECT_EQ(fake->closings(), 0);
    delete page;
    EXPECT_EQ(fake->closings(), 1);
    // Nothing left to tell of.
    watcher.didInsert(QStringLiteral("Again."), {});
    EXPECT_EQ(fake->closings(), 1);
}

TEST_F(OwnFields, AFieldThatLivesOnOrWasTakenTellsNothing)
{
    watcher.didInsert(QStringLiteral("Hello."), {});
    watcher.takeEdit();
    delete page;
    EXPECT_EQ(fake->closings(), 0);
    EXPECT_EQ(fake->takes(), 1);
}

TEST_F(OwnFields, AFieldOfAnotherApplicationTellsNothingWhenParloClosesAWindow)
{
    // No window of Parlo's is active: the insertion went elsewhere.
    window.hide();
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::focusWidget() == nullptr; }, 10000));
    watcher.didInsert(QStringLiteral("Hello."), {});
    delete page;
    EXPECT_EQ(fake->closings(), 0);
    EXPECT_EQ(fake->insertions().size(), 1);
}

TEST_F(OwnFields, AWatchReplacedByANewerInsertionIsNotEndedByTheOldField)
{
    QLineEdit *const other = new QLineEdit(&window);
    window.layout()->addWidget(other);
    other->show();
    watcher.didInsert(QStringLiteral("Hello."), {});
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == other; }, 10000));
    watcher.didInsert(QStringLiteral("There."), {});
    delete page;
    EXPECT_EQ(fake->closings(), 0);
    delete other;
    EXPECT_EQ(fake->closings(), 1);
}

} // namespace
