/*
 * Checks that a HintField's hint gives way to typed text, spaces included, and does not take
 * clicks meant for the field.
 */
#include "Windows/HintField.h"
#include "Windows/Placeholder.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

TEST(SettingsFormControls, HintShowsOnlyWhileTheFieldIsEmpty)
{
    HintField field(QStringLiteral("Word"), QStringLiteral("Add a word"));
    field.resize(240, 28);
    field.show();
    EXPECT_EQ(field.accessibleName(), "Word");
    EXPECT_TRUE(field.placeholderText().isEmpty());
    EXPECT_TRUE(field.placeholder()->shown());
    EXPECT_EQ(field.placeholder()->text(), "Add a word");
    QTest::keyClicks(&field, QStringLiteral("  "));
    EXPECT_FALSE(field.placeholder()->shown());
    // Of the two spaces typed, one is left after this key, and it still hides the hint. The next
    // Backspace empties the field.
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_FALSE(field.placeholder()->shown());
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_TRUE(field.placeholder()->shown());
    EXPECT_EQ(field.placeholder()->x(), 6);
}

TEST(SettingsFormControls, ClickOnTheHintReachesTheField)
{
    QWidget window;
    auto *field = new HintField(QStringLiteral("Word"), QStringLiteral("Add a word"), &window);
    auto *other = new QLineEdit(&window);
    field->setGeometry(0, 0, 240, 28);
    other->setGeometry(0, 40, 240, 28);
    window.show();
    // The geometry is relative to the field. The field sits at 0,0, so the same point serves for
    // the window below.
    ASSERT_TRUE(field->placeholder()->geometry().contains(QPoint(20, 14)));
    // A click over the hint is delivered to the field beneath it.
    EXPECT_EQ(window.childAt(20, 14), field);
}
