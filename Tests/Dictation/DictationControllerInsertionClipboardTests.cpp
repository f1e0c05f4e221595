#include "Support/ControllerFixture.h"

#include "Interfaces/TextInserter.h"

#include <algorithm>

// A result that is not typed, or not whole: what goes on the clipboard and why, the notes that
// say where the words are, and when the user's own clipboard comes back.

namespace {

const QString editor = QStringLiteral("org.gnome.TextEditor");
const QString notTakenNote = QStringLiteral(
    "The app didn't take the text, so it's on the clipboard. Click where it goes and press "
    "Ctrl+V.");

} // namespace

class DictationControllerInsertionClipboard : public ControllerFixture
{
public:
    // Dictates `words` with the key held a second; `meanwhile` runs once the press's window is
    // known (the user moving on while speaking).
    void dictateWhile(const QString &words, const std::function<void()> &meanwhile)
    {
        recorder->recordings = {FakeRecorder::speechLike(1.0)};
        transcriber->script.push_back(words);
        send(HotkeyEvent::pressed(DictationMode::autoDetect));
        meanwhile();
        advance(1.0);
        send(HotkeyEvent::released(DictationMode::autoDetect));
        finishWork();
    }
    void TestBody() override { }
};

struct ReasonCase
{
    const char *name;
    bool canType;
    bool passwordField;
    QString frontmost; // when the words go in
    std::optional<bool> takesText;
    Placement::Reason reason;
    const char *note;
};

TEST_F(DictationControllerInsertionClipboard, EachReasonLeavesTheResultOnTheClipboardWithItsNote)
{
    const QString other = QStringLiteral("org.mozilla.firefox");
    const ReasonCase cases[] = {
        {"password field wins over typing refused", false, true, editor, true,
         Placement::Reason::passwordField,
         "Not typed into a password field, so it's on the clipboard."},
        {"app changed wins over nothing focused", true, false, other, false,
         Placement::Reason::appChanged,
         "You switched apps, so it's on the clipboard. Click where it goes and press Ctrl+V."},
        {"typing not allowed", false, false, editor, true, Placement::Reason::notAllowedToType,
         "Parlo isn't allowed to type into other apps yet, so it's on the clipboard. Press "
         "Ctrl+V to paste it."},
        {"nothing focused", true, false, editor, false, Placement::Reason::nothingFocused,
         "Nothing here takes text, so it's on the clipboard. Click where it goes and press "
         "Ctrl+V."},
    };
    for (const ReasonCase &c : cases) {
        SCOPED_TRACE(c.name);
        DictationControllerInsertionClipboard f;
        f.host->allowsTyping = c.canType;
        // No password field at the press nor as the words are recognised; one by the time they
        // would go in.
        f.host->passwordFieldAnswers = {false, false};
        f.host->passwordField = c.passwordField;
        Destination field;
        field.bundleIdentifier = editor;
        field.focusTakesText = c.takesText;
        f.frontmost->focus = field;

        f.dictateWhile(QStringLiteral("Hello there."),
                       [&] { f.frontmost->bundleIdentifier = c.frontmost; });

        EXPECT_EQ(f.inserter->copies, QStringList {QStringLiteral("Hello there.")});
        EXPECT_TRUE(f.inserter->log.isEmpty());
        ASSERT_TRUE(f.controller->toPlace());
        EXPECT_EQ(f.controller->toPlace()->reason, c.reason);
        // The card holds the record as it was when placed: its note, no timings yet.
        EXPECT_EQ(f.controller->toPlace()->record.note, QString::fromUtf8(c.note));
        EXPECT_FALSE(f.controller->toPlace()->record.insertSeconds);
        ASSERT_EQ(f.controller->state().kind(), DictationState::Kind::result);
        EXPECT_EQ(f.controller->state().record()->note, QString::fromUtf8(c.note));
        EXPECT_TRUE(f.controller->state().record()->insertSeconds);
        // Nothing went in: nothing to replace in place.
        EXPECT_FALSE(f.controller->canReplaceLastInPlace());
        // Words meant for a password field are never kept or shared.
        const bool kept = c.reason != Placement::Reason::passwordField;
        EXPECT_EQ(f.storedRecords().size(), kept ? 1 : 0);
        EXPECT_EQ(f.sampleSink->samples.size(), kept ? 1 : 0);
        EXPECT_EQ(f.controller->lastRecord().has_value(), kept);
    }
}

// Pasted, but never fetched (a busy application that dropped the paste): the words are not
// passed for typed. They wait on the clipboard, and the card and the record say so.
TEST_F(DictationControllerInsertionClipboard, APasteTheTargetNeverTookIsLeftOnTheClipboardAndSaidSo)
{
    focusField(true);
    inserter->untaken = 1;
    dictate(QStringLiteral("Hello there."));

    EXPECT_EQ(inserter->log, QStringList {QStringLiteral("paste(\"Hello there.\")")});
    EXPECT_EQ(inserter->copies, QStringList {QStringLiteral("Hello there.")});
    ASSERT_TRUE(controller->toPlace());
    EXPECT_EQ(controller->toPlace()->reason, Placement::Reason::notTaken);
    ASSERT_EQ(controller->state().kind(), DictationState::Kind::result);
    EXPECT_EQ(controller->state().record()->note, notTakenNote);
    const DictationRecords stored = storedRecords();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.front().note, notTakenNote);
    // Nothing to undo or to fit the next result to.
    EXPECT_FALSE(controller->canReplaceLastInPlace());

    // The next one that lands is recorded without a note.
    dictate(QStringLiteral("Again."));
    EXPECT_FALSE(controller->state().record()->note);
    EXPECT_FALSE(controller->toPlace());
}

// A plan of several steps (a web editor's equation between two pastes) that stops partway keeps
// what went in: the rest, and only the rest, waits on the clipboard, and the card and History
// say which words those are. Nothing went in at all: as a paste the target never took.
TEST_F(DictationControllerInsertionClipboard, APlanThatStopsPartwayLeavesOnlyTheRestOnTheClipboard)
{
    const QString output = QStringLiteral("The area of a circle is $\\pi r^2$.");
    // The area said into a document of the web editor, whose equations are typed as keys.
    const auto sayTheArea = [&](DictationControllerInsertionClipboard &f) {
        Destination page;
        page.bundleIdentifier = QStringLiteral("chromium");
        page.url = QUrl(QStringLiteral("https://docs.google.com/document/d/abc/edit"));
        page.focusTakesText = true;
        f.frontmost->bundleIdentifier = page.bundleIdentifier;
        f.frontmost->focus = page;
        const FormatResult area
            = FakeFormatter::proseAround(QStringLiteral("The area of a circle is "),
                                         QStringLiteral("\\pi r^2"), QStringLiteral("."));
        f.formatter->script.push_back(area);
        f.dictate(QStringLiteral("the area of a circle is pi r squared"));
    };
    const auto stoppedAt = [](qsizetype made) {
        return std::make_exception_ptr(
            TextInserter::PartlyInserted(made, QStringLiteral("The app didn't take it.")));
    };
    struct Case
    {
        const char *name;
        std::exception_ptr failure;
        int untaken;
        QString copied;
    };
    const Case cases[] = {
        {"the last paste was dropped", nullptr, 1, QStringLiteral(".")},
        {"stopped before the last paste", stoppedAt(3), 0, QStringLiteral(".")},
        {"stopped before the formula", stoppedAt(1), 0, QStringLiteral(" $\\pi r^2$.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationControllerInsertionClipboard f;
        f.inserter->failures = {c.failure};
        f.inserter->untaken = c.untaken;
        sayTheArea(f);

        EXPECT_EQ(f.inserter->copies, QStringList {c.copied});
        const QString note
            = QStringLiteral("Only part of it went in: \u201C%1\u201D didn't, so it's "
                             "on the clipboard. Click where it goes and press "
                             "Ctrl+V.")
                  .arg(c.copied.trimmed());
        ASSERT_EQ(f.controller->state().kind(), DictationState::Kind::result);
        EXPECT_EQ(f.controller->state().record()->note, note);
        const DictationRecords stored = f.storedRecords();
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored.front().note, note);
        EXPECT_EQ(stored.front().output, output);
        EXPECT_FALSE(f.controller->toPlace());
        EXPECT_FALSE(f.controller->canReplaceLastInPlace());
    }

    inserter->failures = {stoppedAt(0)};
    sayTheArea(*this);
    EXPECT_EQ(inserter->copies, QStringList {output});
    ASSERT_TRUE(controller->toPlace());
    EXPECT_EQ(controller->toPlace()->reason, Placement::Reason::notTaken);
    EXPECT_EQ(storedRecords().size(), 1);
}

// A result left on the clipboard stays true to its note: a later paste puts it back when done,
// and a later result that takes the clipboard itself turns the first one's note into where to
// find it.
TEST_F(DictationControllerInsertionClipboard,
       ANoteNeverSaysTheClipboardHoldsWordsALaterResultReplaced)
{
    focusField(true);
    inserter->untaken = 1;
    dictate(QStringLiteral("First words."));
    ASSERT_EQ(inserter->copies, QStringList {QStringLiteral("First words.")});
    const QUuid first = storedRecords().front().id;

    // Pasted into a field that may or may not take text: the clipboard comes back afterwards.
    focusField(std::nullopt);
    dictate(QStringLiteral("Second words."));
    ASSERT_EQ(inserter->plans.size(), 2);
    EXPECT_TRUE(inserter->plans.back().restoresClipboard);
    EXPECT_EQ(storedRecords().back().note, notTakenNote);

    // Not taken either: these words take the clipboard, and the first note says so.
    focusField(true);
    inserter->untaken = 1;
    dictate(QStringLiteral("Third words."));
    EXPECT_EQ(inserter->copies.back(), QStringLiteral("Third words."));
    const DictationRecords stored = storedRecords();
    const auto found = std::find_if(stored.begin(), stored.end(),
                                    [&](const DictationRecord &r) { return r.id == first; });
    ASSERT_NE(found, stored.end());
    EXPECT_EQ(found->note,
              QStringLiteral("A later dictation took its place on the clipboard; "
                             "copy it from History."));
    EXPECT_EQ(stored.front().note, notTakenNote);
}

// "No field" read at the key press is asked once more before the words go to the clipboard:
// a busy browser shows its focused text area late. Only a field found then is pasted into; a
// second look that cannot tell (a busy bus, a window whose focus is not found) leaves the words
// on the clipboard with the note that says so.
TEST_F(DictationControllerInsertionClipboard, NoFieldAtThePressIsLookedUpAgainBeforeCopying)
{
    struct Case
    {
        const char *name;
        std::optional<bool> again;
        bool pasted;
    };
    const Case cases[] = {
        {"a field shows", true, true},
        {"the look cannot tell", std::nullopt, false},
        {"still no field", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationControllerInsertionClipboard f;
        f.focusField(false);
        // The second look finds the field as it became.
        f.frontmost->onLookup = [&f, &c] {
            if (f.frontmost->lookups == 2)
                f.focusField(c.again, QStringLiteral("Done."));
        };
        f.dictate(QStringLiteral("Hello there."));
        f.frontmost->onLookup = nullptr;

        EXPECT_EQ(f.frontmost->lookups, 2);
        if (c.pasted) {
            EXPECT_TRUE(f.inserter->copies.isEmpty());
            EXPECT_EQ(f.inserter->log, QStringList {QStringLiteral("paste(\" Hello there.\")")});
            EXPECT_FALSE(f.controller->toPlace());
        } else {
            EXPECT_EQ(f.inserter->copies, QStringList {QStringLiteral("Hello there.")});
            EXPECT_TRUE(f.inserter->log.isEmpty());
            ASSERT_TRUE(f.controller->toPlace());
            EXPECT_EQ(f.controller->toPlace()->reason, Placement::Reason::nothingFocused);
            EXPECT_TRUE(f.controller->state().record()->note.value_or(QString()).contains(
                QStringLiteral("clipboard")));
        }
    }
}

TEST_F(DictationControllerInsertionClipboard, CopyOnlyCopiesWithoutReasonNoteOrPlacement)
{
    // An earlier result went in, and could be replaced in place.
    focusField(true);
    dictate(QStringLiteral("Before."));
    ASSERT_TRUE(controller->canReplaceLastInPlace());
    changeSettings([&](TesselSettings &s) { s.copyOnly = true; });
    inserter->log.clear();

    // Into a field that takes text, and where nothing would take it.
    for (const bool takesText : {true, false}) {
        SCOPED_TRACE(takesText ? "a field" : "no field");
        focusField(takesText);
        inserter->copies.clear();
        dictate(QStringLiteral("Hello there."));

        EXPECT_EQ(inserter->copies, QStringList {QStringLiteral("Hello there.")});
        EXPECT_TRUE(inserter->log.isEmpty());
        EXPECT_FALSE(controller->toPlace());
        ASSERT_EQ(controller->state().kind(), DictationState::Kind::result);
        EXPECT_FALSE(controller->state().record()->note);
        EXPECT_FALSE(controller->canReplaceLastInPlace());
    }
    EXPECT_EQ(storedRecords().size(), 3);
    EXPECT_EQ(sampleSink->samples.size(), 3);
}

TEST_F(DictationControllerInsertionClipboard,
       ClipboardIsRestoredOnlyWhenTheTextSurelyLandedOrACardWaits)
{
    dictate(QStringLiteral("One."));
    focusField(true);
    dictate(QStringLiteral("Two."));

    // An equation kept on the clipboard by the next press: its card waits.
    changeSettings([](TesselSettings &s) { s.confirmBeforePasteEquation = true; });
    transcriber->script.push_back(QStringLiteral("x squared"));
    formatter->script.push_back(FakeFormatter::math(QStringLiteral("x^2")));
    recorder->recordings = {FakeRecorder::speechLike(1.0)};
    send(HotkeyEvent::pressed(DictationMode::equation));
    advance(1.0);
    send(HotkeyEvent::released(DictationMode::equation));
    ASSERT_TRUE(reach([&] {
        return controller->state().kind() == DictationState::Kind::confirming;
    })) << qPrintable(state());
    focusField(std::nullopt);
    dictateWhile(QStringLiteral("Three."), [] {});
    ASSERT_TRUE(controller->toPlace());
    EXPECT_EQ(controller->toPlace()->reason, Placement::Reason::notConfirmed);

    EXPECT_EQ(
        inserter->log,
        (QStringList {QStringLiteral("paste(\"One.\") [keeps clipboard]"),
                      QStringLiteral("paste(\"Two.\")"), QStringLiteral("paste(\"Three.\")")}));
}
