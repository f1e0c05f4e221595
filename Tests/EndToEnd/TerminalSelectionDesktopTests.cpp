// A terminal pastes at its cursor, the end of the line being typed, and replaces nothing: a
// word the user selected with the mouse on that line does not move where a dictation goes, nor
// how it is fitted to the words before it.
#include "EndToEnd/AccessibleApp.h"
#include "Support/DesktopApplication.h"
#include "Support/EndToEndFixture.h"
#include "Support/PulseTesting.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

namespace {

using namespace DictationDesktop;
using PulseTesting::waitUntil;

class TerminalSelection : public EndToEndFixture
{
protected:
    void SetUp() override
    {
        EndToEndFixture::SetUp();
        ASSERT_TRUE(startParlo(formatOnceADictation)) << seen();
    }

    QTemporaryDir folder;
};

TEST_F(TerminalSelection, AMouseSelectionInXfceTerminalLeavesTheDictationAtTheEndOfTheLine)
{
    const QString out = folder.filePath("typed");
    // A prompt, then every key the line gets lands in the file as the terminal sends it.
    DesktopApplication terminal(
        QStringLiteral("xfce4-terminal"),
        {QStringLiteral("--disable-server"), QStringLiteral("-x"), QStringLiteral("bash"),
         QStringLiteral("-c"),
         QStringLiteral("stty -icanon; printf 'ada@desk:~$ '; exec cat > '%1'").arg(out)});
    ASSERT_TRUE(terminal.ready()) << "xfce4-terminal did not show its window (apt-get install "
                                     "xfce4-terminal)";
    ASSERT_TRUE(terminal.activate());
    // Keys typed before the shell has set the line up, or before the terminal's view has the
    // focus, are lost: the prompt shown in the focused text proves both.
    ASSERT_TRUE(waitUntil([&] {
        const auto shown = AccessibleReading::focusedText(terminal.pid());
        return shown && shown->contains(QStringLiteral("ada@desk:~$"));
    })) << "the terminal's prompt did not show in its focused text";
    const QString line = QStringLiteral("echo plan words");
    keyboard.type(line);
    ASSERT_TRUE(waitUntil([&] { return readFile(out) == line; })) << qPrintable(readFile(out));

    // "words" selected with the mouse, from its first letter to its last.
    AccessibleApp access(terminal.pid());
    // The terminal draws its echo after the keys reach the line, so its text may still lag.
    std::optional<QString> screen;
    ASSERT_TRUE(waitUntil([&] {
        screen = AccessibleReading::focusedText(terminal.pid());
        return screen && screen->contains(QStringLiteral("plan words"));
    })) << "the terminal shows "
        << qPrintable(screen.value_or(QStringLiteral("no text to accessibility")));
    const int word = int(screen->indexOf(QStringLiteral("plan words"))) + 5;
    ASSERT_GE(word, 5) << qPrintable(*screen);
    const Node field(access.focusedText());
    ASSERT_TRUE(field);
    const auto first = AccessibleApp::characterMiddle(field.get(), word);
    const auto last = AccessibleApp::characterMiddle(field.get(), word + 4);
    ASSERT_TRUE(first && last) << "no character positions";
    keyboard.drag(first->first - 2, first->second, last->first + 2, last->second);
    ASSERT_TRUE(waitUntil([&] {
        return QGuiApplication::clipboard()->text(QClipboard::Selection) == QStringLiteral("words");
    })) << "the mouse selected "
        << qPrintable(QGuiApplication::clipboard()->text(QClipboard::Selection));

    answerNext({QStringLiteral("The garden is green and spring.")});
    ASSERT_TRUE(dictateUntilHeard(spokenClip(QStringLiteral("the garden is green and spring"))))
        << seen();
    const QString expected = line + QStringLiteral(" the garden is green and spring.");
    ASSERT_TRUE(waitUntil([&] { return readFile(out) == expected; }, std::chrono::seconds(30)))
        << qPrintable(readFile(out)) << "\n"
        << seen();
    ASSERT_TRUE(waitUntil([&] { return !history().isEmpty(); }));
    EXPECT_FALSE(history().front().note) << qPrintable(history().front().note.value_or(""));
}

} // namespace
