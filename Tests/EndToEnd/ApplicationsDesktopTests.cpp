// Dictation into applications of other projects on the headless desktop: a GTK editor read
// back through AT-SPI, terminals with and without accessibility running `cat`, LibreOffice
// Writer, and no window at all. The formatter's answer decides the text, so any transcript of
// the stand-in recogniser will do. Chromium's page is in ChromiumDesktopTests.cpp.
#include "ApplicationsFixture.h"

using namespace ApplicationsTesting;

namespace {

const QString userPrimary = QStringLiteral("what the user selected before");

// The state letter of a process ("R", "S", "T" when stopped), or empty when it is gone.
QString processState(qint64 pid)
{
    const QString stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(QLatin1Char(')'));
    return end < 0 ? QString() : stat.mid(end + 2, 1);
}

TEST_F(ApplicationsEndToEnd, MousepadReceivesTheMathematicsExactly)
{
    MousepadEditor mousepad(folder.filePath("notes.txt"));
    ASSERT_TRUE(mousepad.ready()) << "Mousepad did not show its window";
    ASSERT_TRUE(mousepad.focusText()) << "Mousepad's text view is not on the accessibility bus";

    answerNext(answer);
    ASSERT_TRUE(dictateUntilHeard(clip)) << seen();
    EXPECT_EQ(mousepad.waitForText(formatted).toStdString(), formatted.toStdString()) << seen();
    EXPECT_TRUE(clipboardRestored()) << qPrintable(QGuiApplication::clipboard()->text());
    ASSERT_TRUE(waitUntil([&] { return !history().isEmpty(); })) << seen();
    EXPECT_EQ(history().front().output.toStdString(), formatted.toStdString());
}

TEST_F(ApplicationsEndToEnd, XtermRunningCatGetsTheTextAndScratchThatSendsNoControlZ)
{
    const QString out = folder.filePath("cat-output");
    const QString pidFile = folder.filePath("cat-pid");
    // Without line editing, so that every byte reaches cat at once; ^Z still stops it.
    DesktopApplication xterm(
        QStringLiteral("xterm"),
        {QStringLiteral("-e"), QStringLiteral("bash"), QStringLiteral("-c"),
         QStringLiteral("stty -icanon; echo $$ > '%1'; exec cat > '%2'").arg(pidFile, out)});
    ASSERT_TRUE(xterm.ready()) << "xterm did not show its window";
    ASSERT_TRUE(waitUntil([&] { return !readFile(pidFile).trimmed().isEmpty(); }));
    const qint64 cat = readFile(pidFile).trimmed().toLongLong();
    ASSERT_TRUE(xterm.activate());
    QGuiApplication::clipboard()->setText(userPrimary, QClipboard::Selection);

    answerNext(answer);
    ASSERT_TRUE(dictateUntilHeard(clip)) << seen();
    EXPECT_EQ(waitFor([&] { return readFile(out); }, formatted).toStdString(),
              formatted.toStdString())
        << seen();
    EXPECT_TRUE(clipboardRestored()) << qPrintable(QGuiApplication::clipboard()->text());
    EXPECT_TRUE(waitUntil([&] {
        return QGuiApplication::clipboard()->text(QClipboard::Selection) == userPrimary;
    })) << qPrintable(QGuiApplication::clipboard()->text(QClipboard::Selection));

    // "Scratch that" is refused: a terminal has no undo, and Control-Z would stop the program.
    const size_t asked = completions();
    dictate(spokenClip(QStringLiteral("scratch that"), SpeechClips::Voice::flite));
    // Once a further dictation has arrived, the command has been dealt with.
    answerNext(answer);
    dictate(clip);
    // Nothing before the cursor can be read in xterm, so no space is put between the two.
    const QString twice = formatted + formatted;
    EXPECT_EQ(waitFor([&] { return readFile(out); }, twice).toStdString(), twice.toStdString())
        << seen();
    EXPECT_EQ(completions(), asked + 1) << "the command was formatted as a dictation";
    EXPECT_FALSE(readFile(out).contains(QChar(0x1A)));
    const QString state = processState(cat);
    EXPECT_FALSE(state.isEmpty() || state == QLatin1String("T"))
        << "cat is stopped or gone: " << state.toStdString();
}

TEST_F(ApplicationsEndToEnd, LxterminalGetsTheTextThroughItsAccessibleTerminal)
{
    const QString out = folder.filePath("cat-output");
    DesktopApplication terminal(
        QStringLiteral("lxterminal"),
        {QStringLiteral("--no-remote"), QStringLiteral("-e"),
         QStringLiteral("bash -c \"stty -icanon; exec cat > '%1'\"").arg(out)});
    ASSERT_TRUE(terminal.ready()) << "LXTerminal did not show its window";
    ASSERT_TRUE(terminal.activate());

    answerNext(answer);
    ASSERT_TRUE(dictateUntilHeard(clip)) << seen();
    EXPECT_EQ(waitFor([&] { return readFile(out); }, formatted).toStdString(),
              formatted.toStdString())
        << seen();
    EXPECT_TRUE(clipboardRestored()) << qPrintable(QGuiApplication::clipboard()->text());
}
// A press made while the result before it is still being pasted reads the text before the
// cursor only once the paste has landed, so the two are joined with a space.
TEST_F(ApplicationsEndToEnd, AQuickSecondDictationIsJoinedWithItsSpaceInMousepad)
{
    MousepadEditor mousepad(folder.filePath("notes.txt"));
    ASSERT_TRUE(mousepad.ready()) << "Mousepad did not show its window";
    ASSERT_TRUE(mousepad.focusText());
    answerNext(answer);
    ASSERT_TRUE(dictateUntilHeard(clip)) << seen();
    ASSERT_EQ(mousepad.waitForText(formatted).toStdString(), formatted.toStdString()) << seen();

    // Twice in a row: the second press comes while the first is formatted, so it waits in line
    // and starts the moment the first result has been handed to Mousepad.
    QString expected = formatted;
    for (int round = 0; round < 3; ++round) {
        answerNext(answer);
        answerNext(answer);
        dictate(clip);
        dictate(clip);
        expected += QLatin1Char(' ') + formatted + QLatin1Char(' ') + formatted;
        EXPECT_EQ(mousepad.waitForText(expected).toStdString(), expected.toStdString()) << seen();
    }
}

// Nothing has the focus: the result goes to the clipboard, and the card and the record say so.
TEST_F(ApplicationsEndToEnd, WithNoActiveWindowTheResultIsLeftOnTheClipboardAndSaidSo)
{
    answerNext(answer);
    ASSERT_TRUE(dictateUntilHeard(clip)) << seen();
    ASSERT_TRUE(waitUntil([&] { return !history().isEmpty(); }, std::chrono::seconds(20)))
        << seen();
    const DictationRecord record = history().front();
    EXPECT_EQ(record.output.toStdString(), formatted.toStdString());
    EXPECT_TRUE(record.note.value_or(QString()).contains(QStringLiteral("Nothing here takes text")))
        << qPrintable(record.note.value_or(QStringLiteral("(no note)")));
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == formatted; }))
        << qPrintable(QGuiApplication::clipboard()->text());
}

// At a shell's prompt in a terminal that shows its screen to accessibility, a result starts a
// sentence, as it does where nothing before the cursor can be read.
TEST_F(ApplicationsEndToEnd, LxterminalAtAPromptGetsASentenceWithItsCapital)
{
    const QString out = folder.filePath("cat-output");
    DesktopApplication terminal(
        QStringLiteral("lxterminal"),
        {QStringLiteral("--no-remote"), QStringLiteral("-e"),
         QStringLiteral("bash -c \"stty -icanon; printf 'ada@desk:~\\$ '; exec cat > '%1'\"")
             .arg(out)});
    ASSERT_TRUE(terminal.ready()) << "LXTerminal did not show its window";
    ASSERT_TRUE(terminal.activate());

    const QString sentence = QStringLiteral("We know the answer.");
    answerNext({sentence});
    ASSERT_TRUE(dictateUntilHeard(clip)) << seen();
    EXPECT_EQ(waitFor([&] { return readFile(out); }, sentence).toStdString(),
              sentence.toStdString())
        << seen();
}

// Taking the last dictation back (Ctrl+A then BackSpace, or Ctrl+Z) leaves the field as it was
// before it: a dictation a moment later cannot tell the field shows the last result, and is not
// held up looking for it.
TEST_F(ApplicationsEndToEnd, DictatingAgainSoonAfterTakingTheResultBackArrivesInMousepad)
{
    MousepadEditor mousepad(folder.filePath("notes.txt"));
    ASSERT_TRUE(mousepad.ready()) << "Mousepad did not show its window";
    ASSERT_TRUE(mousepad.focusText());
    expectDictationAgainAfterTakingBack(
        [&] { return mousepad.text().value_or(QStringLiteral("?")); }, "Mousepad");
}
TEST_F(ApplicationsEndToEnd, DictationOverASelectionReplacesItAsSeenInMousepad)
{
    MousepadEditor mousepad(folder.filePath("notes.txt"));
    ASSERT_TRUE(mousepad.ready()) << "Mousepad did not show its window";
    ASSERT_TRUE(mousepad.focusText());
    expectSelectionsReplacedAsSeen([&] { return mousepad.text().value_or(QStringLiteral("?")); },
                                   mousepad.pid(), "Mousepad");
}
// LibreOffice Writer shows no focused field to accessibility here, so whether a paste landed can
// only be told by its fetch: the text arrives, and the user's clipboard comes back once Writer
// fetched the paste (or, where it may not have, the note says the text is on the clipboard).
// With the desktop's default plugin and the GTK one.
TEST_F(ApplicationsEndToEnd, LibreOfficeWriterGetsTheTextAndTheUserKeepsTheClipboard)
{
    const QString program = OutsidePrograms::writer;
    ASSERT_TRUE(OutsidePrograms::installed(program));
    ASSERT_TRUE(OutsidePrograms::installed(OutsidePrograms::writerGtkPlugin));
    const QStringList plugins {QStringLiteral("gtk3"), QStringLiteral("gen")};
    bool first = true;
    for (const QString &plugin : plugins) {
        SCOPED_TRACE(plugin.toStdString());
        qputenv("SAL_USE_VCLPLUGIN", plugin.toUtf8());
        const QString profile = folder.filePath(QStringLiteral("office-") + plugin);
        const QString installation
            = QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString();
        // Its first start makes the profile and ends asking to be started again (81).
        for (int start = 0; start < 3; ++start) {
            QProcess prime;
            prime.start(program, {QStringLiteral("--terminate_after_init"), installation});
            if (!prime.waitForFinished(90000)) {
                prime.kill();
                prime.waitForFinished(5000);
            }
            if (prime.exitCode() != 81)
                break;
        }
        DesktopApplication writer(program,
                                  {QStringLiteral("--writer"), QStringLiteral("--norestore"),
                                   QStringLiteral("--nologo"), installation},
                                  std::chrono::seconds(90));
        qunsetenv("SAL_USE_VCLPLUGIN");
        ASSERT_TRUE(writer.ready()) << "Writer did not show its window";
        ASSERT_TRUE(waitUntil(
            [&] {
                return writer.title().contains(QStringLiteral("LibreOffice Writer"))
                    && writer.activate();
            },
            std::chrono::seconds(60)))
            << qPrintable(writer.title());
        // What the document holds, as the user copies it. A document still starting takes
        // no keys, so the copy is made again until it shows.
        const auto bare = [](QString text) { return text.remove(QLatin1Char(' ')); };
        const auto copiedAs = [&](const QString &wanted) {
            for (int attempt = 0; attempt < 20; ++attempt) {
                writer.activate();
                keyboard.control(XK_a);
                keyboard.control(XK_c);
                if (waitUntil(
                        [&] {
                            return bare(QGuiApplication::clipboard()->text().trimmed())
                                == bare(wanted);
                        },
                        std::chrono::seconds(3)))
                    return true;
            }
            return false;
        };
        // The GTK plugin shows its document to accessibility: the user waits until it has
        // the focus, as its caret shows.
        if (plugin == QStringLiteral("gtk3")) {
            ASSERT_TRUE(waitUntil(
                [&] { return Node(AccessibleApp(writer.pid()).focusedText()) != nullptr; },
                std::chrono::seconds(60)));
        }
        QGuiApplication::clipboard()->setText(userClipboard);
        QString expected;
        for (int n = 1; n <= 2; ++n) {
            const QString sentence = QStringLiteral("Writer takes text %1.").arg(n);
            expected += (expected.isEmpty() ? QString() : QStringLiteral(" ")) + sentence;
            answerNext({sentence});
            if (std::exchange(first, false))
                ASSERT_TRUE(dictateUntilHeard(clip)) << seen();
            else
                dictate(clip);
            std::optional<DictationRecord> record;
            ASSERT_TRUE(waitUntil(
                [&] {
                    for (const DictationRecord &r : history())
                        if (r.output == sentence)
                            record = r;
                    return record.has_value();
                },
                std::chrono::seconds(60)))
                << seen();
            const QString note = record->note.value_or(QString());
            if (note.contains(QStringLiteral("clipboard"))) {
                EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
                          sentence.toStdString())
                    << qPrintable(note);
            } else {
                EXPECT_TRUE(clipboardRestored())
                    << qPrintable(QGuiApplication::clipboard()->text()) << " " << qPrintable(note);
            }
            std::cout << "[ writer   ] " << plugin.toStdString() << ", text " << n << ": note \""
                      << note.toStdString() << "\", clipboard then \""
                      << QGuiApplication::clipboard()->text().toStdString() << "\"" << std::endl;
        }
        // What the document holds, as the user copies it: both texts, in order. (Nothing
        // before the cursor can be read there, so each starts as a sentence of its own, and
        // the space between them is not known.)
        EXPECT_TRUE(copiedAs(expected)) << qPrintable(QGuiApplication::clipboard()->text());
        QGuiApplication::clipboard()->setText(userClipboard);
    }
}
TEST_F(ApplicationsEndToEnd, QuickPairsArriveWholeInMousepadOnABusyMachine)
{
    MousepadEditor mousepad(folder.filePath("notes.txt"));
    ASSERT_TRUE(mousepad.ready()) << "Mousepad did not show its window";
    ASSERT_TRUE(mousepad.focusText());
    expectTwentyPairsArriveWhole([&] { return mousepad.text().value_or(QString()); });
}

TEST_F(ApplicationsEndToEnd, QuickPairsArriveWholeInXfceTerminalOnABusyMachine)
{
    const QString out = folder.filePath("cat-output");
    DesktopApplication terminal(QStringLiteral("xfce4-terminal"),
                                {QStringLiteral("--disable-server"), QStringLiteral("-x"),
                                 QStringLiteral("bash"), QStringLiteral("-c"),
                                 QStringLiteral("stty -icanon; exec cat > '%1'").arg(out)});
    ASSERT_TRUE(terminal.ready()) << "xfce4-terminal did not show its window";
    ASSERT_TRUE(terminal.activate());
    expectTwentyPairsArriveWhole([&] { return readFile(out); });
}

} // namespace
