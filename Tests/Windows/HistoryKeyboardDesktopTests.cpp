// The history window used from the keyboard alone, and what a screen reader finds in it over the
// headless desktop's AT-SPI bus: the current row marked and announced, Return pressing a row's
// actions, those actions in the accessibility tree under the list, the search field named.
#include "AccessibleTree.h"
#include "HistoryFixture.h"

#include "Style/AppColors.h"
#include "Style/ColoredLabel.h"
#include "Support/TestHome.h"
#include "Windows/FixSheet.h"
#include "Windows/HistoryRow.h"
#include "Windows/HistoryView.h"
#include "Windows/HistoryWindow.h"
#include "Windows/RowAction.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <atspi/atspi-constants.h>

namespace {

constexpr int waitMs = AccessibleTree::waitMs;

class HistoryKeyboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(720, 560);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    static QWidget *focus() { return QApplication::focusWidget(); }
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(focus(), Qt::Key(key), modifiers);
        QApplication::processEvents();
    }
    // Tabs on until `reached` holds, at most 12 times.
    static bool tabUntil(const std::function<bool()> &reached)
    {
        for (int i = 0; i < 12 && !reached(); ++i)
            press(Qt::Key_Tab);
        return reached();
    }
    HistoryRow *rowOf(QWidget *widget) const
    {
        return widget ? qobject_cast<HistoryRow *>(widget->parentWidget()) : nullptr;
    }
    QListView *list() const { return window.view()->list(); }

    HistoryFixture f;
    HistoryWindow window {f.services()};
};

TEST_F(HistoryKeyboard, TheRowsActionsAreReachedMarkedAndPressedWithoutThePointer)
{
    // Into the list from the search field: the first row is current and marked.
    ASSERT_TRUE(tabUntil([&] { return focus() == list(); }));
    ASSERT_EQ(list()->currentIndex().row(), 0);
    const QImage marked
        = list()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    marked.save(TestHome::picturePath(QStringLiteral("parlo-history-keyboard-current.png")));
    const QColor accent = AppColors::accentText().resolved(list());
    const qreal scale = marked.devicePixelRatio();
    const QRect first = list()->visualRect(list()->model()->index(0, 0));
    int accentPixels = 0;
    for (int y = first.top() * scale; y < first.bottom() * scale; ++y)
        for (int x = 0; x < 26 * scale; ++x)
            accentPixels += qAbs(marked.pixelColor(x, y).blue() - accent.blue()) < 40
                && qAbs(marked.pixelColor(x, y).red() - accent.red()) < 40;
    EXPECT_GT(accentPixels, 20) << "nothing marks the current row";

    // Down to the second row; the pointer then passes over the third.
    press(Qt::Key_Down);
    ASSERT_EQ(list()->currentIndex().row(), 1);
    const QRect third = list()->visualRect(list()->model()->index(2, 0));
    QTest::mouseMove(list()->viewport(), third.center());
    emit list()->entered(list()->model()->index(2, 0));
    QApplication::processEvents();

    // Tab goes to the current row's actions all the same.
    press(Qt::Key_Tab);
    auto *copy = qobject_cast<RowAction *>(focus());
    ASSERT_NE(copy, nullptr) << "Tab did not reach a row action";
    ASSERT_NE(rowOf(copy), nullptr);
    EXPECT_EQ(rowOf(copy)->record().id, f.prose.id);
    EXPECT_EQ(copy->title(), QStringLiteral("Copy"));

    // Return presses a focused action, as Space does.
    press(Qt::Key_Return);
    EXPECT_EQ(QApplication::clipboard()->text(), f.prose.output);
    press(Qt::Key_Tab);
    auto *fix = qobject_cast<RowAction *>(focus());
    ASSERT_NE(fix, nullptr);
    EXPECT_EQ(fix->title(), QStringLiteral("Fix…"));
    press(Qt::Key_Enter);
    ASSERT_NE(window.view()->fixSheet(), nullptr) << "Enter did not open the fix sheet";
    FixSheet *sheet = window.view()->fixSheet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return focus() == sheet->editor(); }, waitMs));
    QTest::keyClick(sheet->editor(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(sheet->editor(), QStringLiteral(" Today."));
    ASSERT_TRUE(tabUntil([&] { return focus() == sheet->saveButton(); }));
    press(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.view()->fixSheet(); }, waitMs));
    // Saving a fix says what it did.
    EXPECT_TRUE(window.view()->notice()->isVisible());
    EXPECT_TRUE(window.view()->notice()->text().contains(QStringLiteral("Fix saved")));
    EXPECT_TRUE(window.view()->notice()->text().contains(QStringLiteral("tomorrow. Today.")));
}

TEST_F(HistoryKeyboard, AScreenReaderFindsTheNamedActionsUnderTheListAndTheCurrentRow)
{
    ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, waitMs))
        << "Qt's accessibility bridge did not connect";
    AccessibleTree::TreeReader reader;
    ASSERT_TRUE(reader.connected());
    QString name;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            name = reader.ourName();
            return !name.isEmpty();
        },
        waitMs))
        << "this process is not on the accessibility desktop";

    ASSERT_TRUE(tabUntil([&] { return focus() == list(); }));
    press(Qt::Key_Down);
    press(Qt::Key_Tab);
    ASSERT_NE(qobject_cast<RowAction *>(focus()), nullptr);

    const QList<AccessibleTree::Node> nodes = reader.tree(name);
    const auto find = [&](uint role, const QString &named) -> const AccessibleTree::Node * {
        for (const AccessibleTree::Node &node : nodes)
            if (node.role == role && node.name == named)
                return &node;
        return nullptr;
    };
    const AccessibleTree::Node *search = find(ATSPI_ROLE_TEXT, QStringLiteral("Search history"));
    EXPECT_NE(search, nullptr) << "the search field has no accessible name";
    // The window that only draws rows shows nothing: each action is there once, in the list.
    for (const QString &action : {QStringLiteral("Copy"), QStringLiteral("Mark as wrong")})
        EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(),
                                [&](const AccessibleTree::Node &node) {
                                    return node.role == ATSPI_ROLE_PUSH_BUTTON
                                        && node.name == action;
                                }),
                  1)
            << action.toStdString();

    const AccessibleTree::Node *listNode = find(ATSPI_ROLE_LIST, QStringLiteral("Past dictations"));
    ASSERT_NE(listNode, nullptr);
    for (const QString &action :
         {QStringLiteral("Copy"), QStringLiteral("Fix…"), QStringLiteral("Mark as wrong")}) {
        SCOPED_TRACE(action.toStdString());
        const AccessibleTree::Node *button = find(ATSPI_ROLE_PUSH_BUTTON, action);
        ASSERT_NE(button, nullptr) << "not in the accessibility tree";
        EXPECT_TRUE(button->ancestorsNames.contains(QStringLiteral("Past dictations")));
        EXPECT_TRUE(button->ancestorsRoles.contains(int(ATSPI_ROLE_LIST_ITEM)));
    }
    // The focused action is the one AT-SPI calls focused, not the list item.
    const AccessibleTree::Node *copy = find(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Copy"));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->has(ATSPI_STATE_FOCUSED));

    // One item of the list is the current one: selected, and named after its result.
    int selected = 0;
    for (const AccessibleTree::Node &node : nodes)
        if (node.role == ATSPI_ROLE_LIST_ITEM && node.has(ATSPI_STATE_SELECTED)) {
            ++selected;
            EXPECT_TRUE(node.name.contains(QStringLiteral("Send the report to Anna tomorrow.")))
                << node.name.toStdString();
        }
    EXPECT_EQ(selected, 1);
}

} // namespace
