// The focus rules on trees built here: the address search, MathQuill classes, the selection,
// the text before the caret when the application will not give a range, and what takes text.
#include "Platform/BrowserURLReader.h"
#include "Platform/SecureFieldCheck.h"
#include "Support/FakeAccessibleNode.h"

#include <gtest/gtest.h>

namespace {

namespace Rules = BrowserURLReader::Rules;

// The outer document has no address, so the search must go down into it and find the inner one
// rather than give up at the first web document.
TEST(BrowserRules, AddressSearchGoesOnPastAWebDocumentWithoutAddress)
{
    FakeElement window;
    window.role = AccessibleRole::frame;
    FakeElement &outer = window.add(AccessibleRole::documentWeb); // no address
    window.add(AccessibleRole::pushButton);
    FakeElement &inner = outer.add(AccessibleRole::documentWeb);
    inner.document.insert(QStringLiteral("DocURL"),
                          QStringLiteral("https://canvas.example.edu/courses/1"));
    const FakeNode node(window);
    EXPECT_EQ(Rules::pageAddress(&node),
              QUrl(QStringLiteral("https://canvas.example.edu/courses/1")));

    // DocURL is removed first, so the address can come only from the URI attribute. The node made
    // earlier sees the change, because it reads the element anew at each call.
    inner.document.clear();
    inner.document.insert(QStringLiteral("URI"),
                          QStringLiteral("https://www.desmos.com/calculator"));
    EXPECT_EQ(Rules::pageAddress(&node), QUrl(QStringLiteral("https://www.desmos.com/calculator")));
}

TEST(BrowserRules, AddressSearchStopsAfterSixHundredElements)
{
    FakeElement window;
    for (int i = 0; i < 598; ++i)
        window.add(AccessibleRole::pushButton);
    FakeElement &document = window.add(AccessibleRole::documentWeb);
    document.document.insert(QStringLiteral("DocURL"), QStringLiteral("https://example.org/"));
    const FakeNode node(window);
    // The window and 598 buttons leave room for the document as the 600th element.
    EXPECT_EQ(Rules::pageAddress(&node), QUrl(QStringLiteral("https://example.org/")));

    // Inserted at the front, the extra element makes the document the 601st, one past the limit.
    // Added behind the document it would leave it the 600th, and still found.
    window.children.insert(window.children.begin(), std::make_unique<FakeElement>());
    EXPECT_EQ(Rules::pageAddress(&node), std::nullopt);
}

TEST(BrowserRules, MathQuillClassOnTheFocusOrItsFiveNearestAncestors)
{
    struct Case
    {
        const char *classes;
        int level; // 0 = the focus itself
        bool expected;
    };
    // The class name may end a longer hyphenated one, as in "answer-mq-editable-field", but
    // nothing may follow it: a trailing "s" or "-x" is another class. Level 5 is the last one
    // looked at.
    const Case cases[] = {
        {"mq-editable-field mq-focused", 0, true},
        {"answer-mq-editable-field", 2, true},
        {"mq-textarea", 5, true},
        {"mq-editable-field", 6, false},
        {"mq-editable-fields", 0, false},
        {"mq-editable-field-x", 1, false},
    };
    for (const Case &c : cases) {
        FakeElement root;
        FakeElement *node = &root;
        // Seven levels leave a real ancestor at level 6, so that row fails for being too far away
        // and not for want of an element.
        for (int i = 0; i < 7; ++i)
            node = &node->add();
        // node is 7 levels down; walk up `level` steps for the class holder.
        FakeElement *holder = node;
        for (int i = 0; i < c.level; ++i)
            holder = holder->parent;
        holder->attributes.insert(QStringLiteral("class"), QLatin1String(c.classes));
        const FakeNode focus(*node);
        EXPECT_EQ(Rules::isInMathQuill(&focus), c.expected) << c.classes << " at " << c.level;
    }
    EXPECT_FALSE(Rules::isInMathQuill(nullptr));
}

TEST(BrowserRules, SelectionBlankOrTooLongGivesNothing)
{
    FakeElement field;
    field.role = AccessibleRole::entry;
    field.text = true;
    const FakeNode node(field);

    // The range 1 to 6 takes the five blanks and line break between the letters, so something is
    // selected but there is nothing in it to work on.
    field.value = QStringLiteral("a  \n  b");
    field.selection = std::pair(1, 6);
    EXPECT_EQ(Rules::selectedText(&node), std::nullopt);
    field.value = QStringLiteral("  x  ");
    field.selection = std::pair(0, 5);
    EXPECT_EQ(Rules::selectedText(&node), QStringLiteral("  x  "));
    // The limit of 4000 is measured without the surrounding blanks, yet the text comes back with
    // them: 4000 letters and two spaces pass and give 4002 characters. One more letter, below, is
    // too many.
    field.value = QString(4000, QLatin1Char('a')) + QStringLiteral("  ");
    field.selection = std::pair(0, 4002);
    EXPECT_EQ(Rules::selectedText(&node)->size(), 4002);
    field.value = QString(4001, QLatin1Char('a'));
    field.selection = std::pair(0, 4001);
    EXPECT_EQ(Rules::selectedText(&node), std::nullopt);
    field.selection.reset();
    EXPECT_EQ(Rules::selectedText(&node), std::nullopt);
}

// The selection is known where the focus shows its text and nothing, or a selection read whole,
// is selected; a focus without text, or a selection too long to read, leaves it unknown.
TEST(BrowserRules, SelectionIsReadableOnlyWhereItCanBeTold)
{
    FakeElement field;
    field.role = AccessibleRole::text;
    field.text = true;
    const FakeNode node(field);
    // Both rules run again at each call, so every check sees the field as it was last changed.
    const auto readable
        = [&] { return Rules::selectionReadable(&node, Rules::selectedText(&node)); };

    field.value = QStringLiteral("plan words");
    EXPECT_TRUE(readable()); // nothing selected
    field.selection = std::pair(5, 10);
    EXPECT_TRUE(readable());
    // selectedText gives std::nullopt here just as it does when nothing is selected;
    // selectionReadable has to tell the two apart.
    field.value = QString(4001, QLatin1Char('a'));
    field.selection = std::pair(0, 4001);
    EXPECT_FALSE(readable());
    field.text = false; // a canvas, or an application without accessibility text
    // With the selection gone too, only the missing text can make the answer false.
    field.selection.reset();
    EXPECT_FALSE(readable());
    EXPECT_FALSE(Rules::selectionReadable(nullptr, std::nullopt));
}

TEST(BrowserRules, TextBeforeCursorFallsBackToTheWholeTextUpToTwoHundredThousand)
{
    FakeElement field;
    field.role = AccessibleRole::text;
    field.text = true;
    // Refusing ranges forces the way through the whole text, where the caret has to be turned into
    // a position in the string.
    field.rangesWork = false;
    const FakeNode node(field);

    // Characters outside the BMP: the caret counts code points, the limit UTF-16 units.
    field.value = QStringLiteral("ab \U0001D465\U0001D466 cd");
    // The value has 8 code points but 10 UTF-16 units. With a limit of 4, the second symbol takes
    // two units and " c" the other two; with 3, only half of the symbol would fit, so it is
    // dropped whole.
    field.caret = 7; // before "d"
    EXPECT_EQ(Rules::textBeforeCursor(&node, 64), QStringLiteral("ab \U0001D465\U0001D466 c"));
    EXPECT_EQ(Rules::textBeforeCursor(&node, 4), QStringLiteral("\U0001D466 c"));
    EXPECT_EQ(Rules::textBeforeCursor(&node, 3), QStringLiteral(" c")); // no half pair
    field.caret = 0;
    EXPECT_EQ(Rules::textBeforeCursor(&node, 64), QString());
    // Position 9 lies past the 8 code points but within the 10 UTF-16 units, so the caret must be
    // checked in code points. A caret out of range gives std::nullopt, unlike the caret at 0,
    // which gives a known empty text.
    field.caret = 9; // past the end
    EXPECT_EQ(Rules::textBeforeCursor(&node, 64), std::nullopt);
    field.caret = -1;
    EXPECT_EQ(Rules::textBeforeCursor(&node, 64), std::nullopt);

    // The length of the whole text decides, not the caret: only 10 characters are wanted, but
    // 300000 would have to be fetched. A working range avoids that, and exactly 200000 is still
    // accepted.
    field.value = QString(300000, QLatin1Char('x'));
    field.caret = 10;
    EXPECT_EQ(Rules::textBeforeCursor(&node, 64), std::nullopt);
    field.rangesWork = true;
    EXPECT_EQ(Rules::textBeforeCursor(&node, 64), QString(10, QLatin1Char('x')));
    field.rangesWork = false;
    field.value = QString(200000, QLatin1Char('x'));
    EXPECT_EQ(Rules::textBeforeCursor(&node, 64), QString(10, QLatin1Char('x')));
}

// A result replaces the selection: the text before the selection is what it follows, wherever
// the caret of the selection sits (its end when made forwards, its start when made backwards).
TEST(BrowserRules, TextBeforeCursorStopsAtTheSelection)
{
    FakeElement field;
    field.role = AccessibleRole::text;
    field.text = true;
    field.value = QStringLiteral("The plan is fine. Old words");
    const FakeNode node(field);
    struct Case
    {
        const char *name;
        int caret;
        std::optional<std::pair<int, int>> selection;
        QString before;
    };
    // The text ends at the lower end of the selection: both "last word" rows stop at 22, though
    // their carets are at 27 and 22. With everything selected the answer is an empty string, not
    // an unknown one.
    const Case cases[] = {
        {"no selection", 21, std::nullopt, QStringLiteral("The plan is fine. Old")},
        {"last word, made forwards", 27, std::pair(22, 27),
         QStringLiteral("The plan is fine. Old ")},
        {"last word, made backwards", 22, std::pair(22, 27),
         QStringLiteral("The plan is fine. Old ")},
        {"second sentence, made forwards", 27, std::pair(18, 27),
         QStringLiteral("The plan is fine. ")},
        {"the whole text", 27, std::pair(0, 27), QString()},
    };
    for (const Case &c : cases) {
        field.caret = c.caret;
        field.selection = c.selection;
        EXPECT_EQ(Rules::textBeforeCursor(&node, 64), c.before) << c.name;
    }
}

// A terminal pastes at its cursor and replaces nothing: a selection made with the mouse, before
// the cursor or around it, does not move where the result goes.
TEST(BrowserRules, AtTheCaretTheSelectionIsLeftOut)
{
    FakeElement terminal;
    terminal.role = AccessibleRole::terminal;
    terminal.text = true;
    terminal.value = QStringLiteral("$ echo plan words");
    const FakeNode node(terminal);
    terminal.caret = 17;
    // No selection, the last word, "echo" before the cursor, and the whole line: with the third
    // argument true, each must give all 17 characters up to the caret.
    for (const auto &selection :
         {std::optional<std::pair<int, int>>(), std::optional(std::pair(12, 17)),
          std::optional(std::pair(2, 6)), std::optional(std::pair(0, 17))}) {
        terminal.selection = selection;
        EXPECT_EQ(Rules::textBeforeCursor(&node, 64, true), QStringLiteral("$ echo plan words"));
    }
    // The same field without that argument stops at the selection's start, 12, which shows that
    // the argument alone makes the difference.
    terminal.selection = std::pair(12, 17);
    EXPECT_EQ(Rules::textBeforeCursor(&node, 64), QStringLiteral("$ echo plan "));
}

TEST(BrowserRules, WhatTakesText)
{
    const std::optional<QString> firefox = QStringLiteral("firefox");
    const std::optional<QString> files = QStringLiteral("org.gnome.Nautilus");
    const std::optional<QString> other = QStringLiteral("org.example.App");
    // The answer has three values, std::nullopt meaning that it cannot be told. Without a focus,
    // only the file manager's id settles it as false.
    EXPECT_EQ(Rules::focusTakesText(nullptr, files), false);
    EXPECT_EQ(Rules::focusTakesText(nullptr, other), std::nullopt);
    EXPECT_EQ(Rules::focusTakesText(nullptr, std::nullopt), std::nullopt);

    struct Case
    {
        AccessibleRole role;
        bool editable, text, editableParent;
        std::optional<QString> id;
        std::optional<bool> expected;
    };
    // A web document that merely shows text takes none, unless it or its parent is editable; the
    // editable parent counts only together with text. A push button is a plain no in an ordinary
    // application but undecided in the browser, and a role of no known kind is a no only in the
    // file manager.
    const Case cases[] = {
        {AccessibleRole::entry, false, false, false, other, true},
        {AccessibleRole::passwordText, false, false, false, other, true},
        {AccessibleRole::comboBox, false, false, false, other, true},
        {AccessibleRole::other, true, false, false, other, true},
        {AccessibleRole::documentWeb, false, true, false, firefox, false},
        {AccessibleRole::documentWeb, true, false, false, firefox, true},
        {AccessibleRole::documentWeb, false, true, true, firefox, true},
        {AccessibleRole::documentWeb, false, false, true, firefox, std::nullopt},
        {AccessibleRole::other, false, true, false, other, true},
        {AccessibleRole::pushButton, false, false, false, firefox, std::nullopt},
        {AccessibleRole::other, false, false, false, files, false},
        {AccessibleRole::pushButton, false, false, false, other, false},
        {AccessibleRole::list, false, false, false, std::nullopt, false},
        {AccessibleRole::pageTabList, false, false, false, other, false},
        {AccessibleRole::other, false, false, false, other, std::nullopt},
    };
    for (const Case &c : cases) {
        // A fresh parent for each row keeps one row's editable flag from reaching the next.
        FakeElement parent;
        parent.editable = c.editableParent;
        FakeElement &focus = parent.add(c.role);
        focus.editable = c.editable;
        focus.text = c.text;
        const FakeNode node(focus);
        EXPECT_EQ(Rules::focusTakesText(&node, c.id), c.expected)
            << int(c.role) << c.editable << c.text << c.editableParent;
    }
}

TEST(SecureFieldRule, PasswordRoleOnly)
{
    FakeElement field;
    const FakeNode node(field);
    field.role = AccessibleRole::passwordText;
    EXPECT_EQ(SecureFieldCheck::isSecureField(&node), true);
    field.role = AccessibleRole::entry;
    EXPECT_EQ(SecureFieldCheck::isSecureField(&node), false);
    // Without a focus the answer is unknown rather than false, so a caller can tell a missing
    // field from an ordinary one.
    EXPECT_EQ(SecureFieldCheck::isSecureField(nullptr), std::nullopt);
}

} // namespace
