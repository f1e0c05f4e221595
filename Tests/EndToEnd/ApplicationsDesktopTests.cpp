// Dictation into applications of other projects on the headless desktop: a GTK editor read
// back through AT-SPI, a terminal without accessibility running `cat`, and a browser page with
// a text area and a password field. The formatter's answer decides the text, so any transcript
// of the stand-in recogniser will do.
#include "EndToEnd/AccessibleApp.h"
#include "Support/BusyMachine.h"
#include "Support/DesktopApplication.h"
#include "Support/EndToEndFixture.h"
#include "Support/MousepadEditor.h"
#include "Support/OutsidePrograms.h"
#include "Support/PulseTesting.h"
#include "Support/X11Testing.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <iostream>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace DictationDesktop;
using namespace DictationDesktop::Derivative;
using PulseTesting::waitUntil;

const QString userPrimary = QStringLiteral("what the user selected before");

// The state letter of a process ("R", "S", "T" when stopped), or empty when it is gone.
QString processState(qint64 pid)
{
    const QString stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(QLatin1Char(')'));
    return end < 0 ? QString() : stat.mid(end + 2, 1);
}

class ApplicationsEndToEnd : public EndToEndFixture
{
protected:
    void SetUp() override
    {
        EndToEndFixture::SetUp();
        ASSERT_TRUE(startParlo(formatOnceADictation)) << seen();
    }

    // Dictates `pairs` pairs while every core spins. The second press of a pair comes while
    // the stand-in model still holds the first answer (0, 0.4, 0.8 or 1.2 s into the hold, and
    // held for as long as it is spoken), or just after the answer, while the first result goes
    // in. Each pair must arrive whole and in order: the derivative sentence, then "Pair N is
    // done.", each after the text before with a space (either as plain text where its record
    // says it went in so), and both dictations must have been heard from their first words (the
    // microphone starts before Parlo asks the busy X server where the keys are). `text` is what
    // the field holds before, and every dictation before has its record in History; gives the pairs
    // that arrived, and names the others in a failure each.
    int dictatePairs(int pairs, const std::function<QString()> &read, QString text)
    {
        const BusyMachine busy;
        EXPECT_GT(busy.spinning(), 0);
        enum class Phase { first, second, done } phase = Phase::first;
        int moment = 0;
        QString second;
        server.onArrival = [&](const FakeHttpServer::Received &request) {
            if (request.path != QLatin1String("/v1/complete"))
                return;
            if (phase != Phase::first) {
                answerNext({phase == Phase::second ? second : QStringLiteral("Stray.")});
                phase = Phase::done;
                return;
            }
            answerNext(answer);
            phase = Phase::second;
            if (moment < 4) {
                QThread::msleep(moment * 400);
                dictate(clip);
            } else {
                QTimer::singleShot(100, [this] { dictate(clip); });
            }
        };
        int arrived = 0;
        PlainTexts plainTexts(*this);
        int missedInARow = 0;
        for (int pair = 0; pair < pairs; ++pair) {
            phase = Phase::first;
            moment = pair % 5;
            second = QStringLiteral("Pair %1 is done.").arg(pair + 1);
            const QSet<QUuid> recordsBefore = recordIds();
            dictate(clip);
            const QString before = text + (text.isEmpty() ? QString() : QStringLiteral(" "));
            const QString expected = before + formatted + QLatin1Char(' ') + second;
            const auto whole = [&](const QString &got) {
                if (got == expected)
                    return true;
                if (!got.startsWith(before))
                    return false;
                const QStringList plain = plainTexts.current();
                for (const QString &first : QStringList {formatted} + plain)
                    for (const QString &last : QStringList {second} + plain)
                        if (got == before + first + QLatin1Char(' ') + last)
                            return true;
                return false;
            };
            const QString got = waitFor(read, whole);
            if (whole(got)) {
                expectHeardFromTheFirstWord(recordsBefore, pair);
                ++arrived;
                missedInARow = 0;
                text = got;
                continue;
            } else {
                ADD_FAILURE() << "pair " << pair + 1 << " (moment " << moment
                              << ")\nexpected: " << expected.toStdString()
                              << "\ngot:      " << got.toStdString();
                // The next pair goes on from what the field holds.
                waitUntil([&] { return phase == Phase::done; }, std::chrono::seconds(60));
                // Both dictations of the pair have ended once both records are written.
                waitUntil(
                    [&] {
                        return history().size() >= recordsBefore.size() + 2 || !parlo->running();
                    },
                    std::chrono::seconds(60));
                QCoreApplication::processEvents();
                text = read();
                // Past three lost pairs in a row the rest would only wait out the test's time.
                if (++missedInARow == 3) {
                    ADD_FAILURE() << "three pairs in a row did not arrive; the rest were not made";
                    break;
                }
                continue;
            }
        }
        server.onArrival = nullptr;
        const DictationRecords records = history();
        const auto noted = std::count_if(records.begin(), records.end(), [](const auto &record) {
            return record.note.value_or(QString()).contains(QStringLiteral("clipboard"));
        });
        const auto plain = std::count_if(records.begin(), records.end(), [](const auto &record) {
            return record.note.value_or(QString()).contains(QStringLiteral("as plain text"));
        });
        std::cout << "[ pairs    ] " << arrived << " of " << pairs << " arrived whole, with "
                  << busy.spinning() << " processes spinning; " << noted
                  << " results with a clipboard note, " << plain << " as plain text" << std::endl;
        return arrived;
    }

    QSet<QUuid> recordIds() const
    {
        QSet<QUuid> ids;
        for (const DictationRecord &record : history())
            ids.insert(record.id);
        return ids;
    }

    // Both dictations of the pair that added records to History after `before` were recorded
    // from their first word: the clip's speech starts after half a second of silence, and the
    // key is let go only once the clip has played, so a recording shorter than the speech alone
    // began after the first words (the stand-in recogniser mishears too often to judge by them).
    void expectHeardFromTheFirstWord(const QSet<QUuid> &before, int pair)
    {
        DictationRecords added;
        waitUntil(
            [&] {
                added.clear();
                for (const DictationRecord &record : history())
                    if (!before.contains(record.id))
                        added.append(record);
                return added.size() >= 2;
            },
            std::chrono::seconds(60));
        EXPECT_EQ(added.size(), 2) << "pair " << pair + 1 << " added " << [&] {
            QStringList heard;
            for (const DictationRecord &record : added)
                heard << record.transcript;
            return heard.join(QStringLiteral(" | ")).toStdString();
        }();
        const double speechSeconds = double(clip.size() - 2 * clipPadSamples) / 16000.0;
        for (const DictationRecord &record : added)
            EXPECT_GE(record.audioSeconds.value_or(0), speechSeconds)
                << "pair " << pair + 1 << " lost its first words: heard \""
                << record.transcript.toStdString() << "\"";
    }

    // A first dictation into the empty field, then 20 pairs after it; every pair must arrive.
    void expectTwentyPairsArriveWhole(const std::function<QString()> &read)
    {
        answerNext(answer);
        ASSERT_TRUE(dictateUntilHeard(clip)) << seen();
        ASSERT_EQ(waitFor(read, formatted).toStdString(), formatted.toStdString()) << seen();
        // The record is written after the text goes in: a pair must not count it as its own.
        ASSERT_TRUE(waitUntil([&] { return history().size() == 1; }, std::chrono::seconds(60)))
            << seen();
        const int arrived = dictatePairs(20, read, formatted);
        EXPECT_EQ(arrived, 20) << seen();
    }

    // Waits until `read` gives `expected` (a minute at most: with more work than cores, the
    // last keys of a pair may come long after the answer); gives what it gave last.
    QString waitFor(const std::function<QString()> &read, const QString &expected)
    {
        return waitFor(read, [&](const QString &got) { return got == expected; });
    }
    QString waitFor(const std::function<QString()> &read,
                    const std::function<bool(const QString &)> &done)
    {
        QString last;
        waitUntil(
            [&] {
                last = read();
                return done(last) || !parlo->running();
            },
            std::chrono::seconds(60));
        return last;
    }

    // The texts that went in as plain text, as their records say. With far more work than
    // cores, the stand-in model's answer can come after the formatter's time limit; such a
    // dictation still arrives whole, only unformatted, and its note says so. History is read
    // at most twice a second while a pair is awaited.
    class PlainTexts
    {
    public:
        explicit PlainTexts(const ApplicationsEndToEnd &test) : m_test(test) { }
        QStringList current()
        {
            if (m_read.isValid() && m_read.elapsed() < 500)
                return m_texts;
            m_read.start();
            m_texts.clear();
            for (const DictationRecord &record : m_test.history())
                if (record.note.value_or(QString()).contains(QStringLiteral("as plain text")))
                    m_texts << record.output;
            return m_texts;
        }

    private:
        const ApplicationsEndToEnd &m_test;
        QElapsedTimer m_read;
        QStringList m_texts;
    };

    // Dictates into the empty field, takes the text back (Ctrl+A then BackSpace, later Ctrl+Z)
    // and after the user's pause of 3 s (within the time the last result is still looked for
    // in the field) dictates again: each time the text arrives, starting its sentence. Prints
    // the time from the key's release to the text.
    void expectDictationAgainAfterTakingBack(const std::function<QString()> &read,
                                             const char *application)
    {
        answerNext(answer);
        ASSERT_TRUE(dictateUntilHeard(clip)) << seen();
        ASSERT_EQ(waitFor(read, formatted).toStdString(), formatted.toStdString()) << seen();
        const struct
        {
            const char *name;
            std::function<void()> takeBack;
        } ways[] = {
            {"Ctrl+A then BackSpace",
             [&] {
                 keyboard.control(XK_a);
                 keyboard.tap(XK_BackSpace);
             }},
            {"Ctrl+Z", [&] { keyboard.control(XK_z); }},
        };
        for (const auto &way : ways) {
            SCOPED_TRACE(way.name);
            way.takeBack();
            ASSERT_EQ(waitFor(read, QString()).toStdString(), "") << seen();
            QThread::msleep(3000);
            answerNext(answer);
            dictate(clip);
            QElapsedTimer released;
            released.start();
            EXPECT_EQ(waitFor(read, formatted).toStdString(), formatted.toStdString()) << seen();
            std::cout << "[ again    ] " << application << ", " << way.name
                      << ": key release to text " << double(released.elapsed()) / 1000.0 << " s"
                      << std::endl;
        }
        // The results taken back were taken by the field: no note sends the user to the
        // clipboard for them, and the user's clipboard is theirs again.
        ASSERT_TRUE(waitUntil([&] { return history().size() == 3; }, std::chrono::seconds(60)))
            << seen();
        for (const DictationRecord &record : history())
            EXPECT_FALSE(record.note.value_or(QString()).contains(QStringLiteral("clipboard")))
                << qPrintable(*record.note);
        EXPECT_TRUE(clipboardRestored()) << qPrintable(QGuiApplication::clipboard()->text());
    }

    // Over each selection of the table (made with keys or the mouse, forwards and backwards),
    // a dictation replaces the selected words as the user sees them: the text before the
    // selection decides its capital and its space. So does the spoken rewrite of a selection.
    void expectSelectionsReplacedAsSeen(const std::function<QString()> &read, qint64 pid,
                                        const char *application)
    {
        answerNext(answer);
        ASSERT_TRUE(dictateUntilHeard(clip)) << seen();
        ASSERT_EQ(waitFor(read, formatted).toStdString(), formatted.toStdString()) << seen();
        const QString typed = QStringLiteral("The plan is fine. Old words");
        const QString said = QStringLiteral("The garden is green in spring.");
        const QString afterOld
            = QStringLiteral("The plan is fine. Old ") + said.at(0).toLower() + said.mid(1);
        const QString afterFine = QStringLiteral("The plan is fine. ") + said;
        AccessibleApp access(pid);
        // The middle of the line, left of the character at `offset` (its first quarter).
        const auto pointAt = [&](int offset, bool after) -> std::optional<std::pair<int, int>> {
            const Node field(access.focusedText());
            if (!field)
                return std::nullopt;
            const auto first = AccessibleApp::characterMiddle(field.get(), 0);
            const auto second = AccessibleApp::characterMiddle(field.get(), 1);
            const auto middle = AccessibleApp::characterMiddle(field.get(), offset);
            if (!first || !second || !middle)
                return std::nullopt;
            const int width = std::max(2, second->first - first->first);
            // Past the end of the line by a few characters, or at the start of the character.
            return after ? std::pair(middle->first + 3 * width, middle->second)
                         : std::pair(middle->first - width / 4, middle->second);
        };
        const auto dragOver = [&](int from, bool forwards) {
            // From before "Old" to past the end of the line (offset 26 is the last "s").
            const auto start = pointAt(from, false);
            const auto end = pointAt(26, true);
            ASSERT_TRUE(start && end) << "no character positions";
            if (forwards)
                keyboard.drag(start->first, start->second, end->first, end->second);
            else
                keyboard.drag(end->first, end->second, start->first, start->second);
        };
        struct Case
        {
            const char *name;
            std::function<void()> select;
            QString selected;
            QString expected;
        };
        // The last `count` characters, with Shift+End from before them or Shift+Left from the
        // end of the line.
        const auto forwardsOver = [&](int count) {
            return [&, count] {
                keyboard.tap(XK_End);
                keyboard.tap(XK_Left, count);
                keyboard.tap(XK_End, 1, true);
            };
        };
        const auto backwardsOver = [&](int count) {
            return [&, count] {
                keyboard.tap(XK_End);
                keyboard.tap(XK_Left, count, true);
            };
        };
        const Case cases[] = {
            {"the last word, Shift+End", forwardsOver(5), QStringLiteral("words"), afterOld},
            {"the last word, Shift+Left", backwardsOver(5), QStringLiteral("words"), afterOld},
            {"part of a line, forwards", forwardsOver(9), QStringLiteral("Old words"), afterFine},
            {"part of a line, backwards", backwardsOver(9), QStringLiteral("Old words"), afterFine},
            {"the whole line, Home then Shift+End",
             [&] {
                 keyboard.tap(XK_Home);
                 keyboard.tap(XK_End, 1, true);
             },
             typed, said},
            {"the whole line, End then Shift+Home",
             [&] {
                 keyboard.tap(XK_End);
                 keyboard.tap(XK_Home, 1, true);
             },
             typed, said},
            {"Ctrl+A", [&] { keyboard.control(XK_a); }, typed, said},
            {"the mouse, forwards", [&] { dragOver(18, true); }, QStringLiteral("Old words"),
             afterFine},
            {"the mouse, backwards", [&] { dragOver(18, false); }, QStringLiteral("Old words"),
             afterFine},
        };
        const auto typeAfresh = [&] {
            keyboard.control(XK_a);
            keyboard.tap(XK_BackSpace);
            EXPECT_EQ(waitFor(read, QString()).toStdString(), "");
            keyboard.type(typed);
            EXPECT_EQ(waitFor(read, typed).toStdString(), typed.toStdString());
        };
        const auto selectedHere = [&] {
            AtspiAccessible *field = access.focusedText();
            if (!field)
                return QString();
            QString text;
            if (AtspiText *iface = atspi_accessible_get_text_iface(field)) {
                if (atspi_text_get_n_selections(iface, nullptr) > 0) {
                    AtspiRange *range = atspi_text_get_selection(iface, 0, nullptr);
                    gchar *chars = range ? atspi_text_get_text(iface, range->start_offset,
                                                               range->end_offset, nullptr)
                                         : nullptr;
                    text = QString::fromUtf8(chars ? chars : "");
                    g_free(chars);
                    g_free(range);
                }
                g_object_unref(iface);
            }
            g_object_unref(field);
            return text;
        };
        // Read on the AT-SPI thread, where `read` reads too.
        const auto selected = [&] { return AccessibleApp::on([&] { return selectedHere(); }); };
        // A bound, not a pace: each look walks the application's tree over the accessibility bus,
        // which a machine busy with other desktops answers slowly.
        const auto selectionLimit = std::chrono::seconds(30);
        int right = 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            typeAfresh();
            c.select();
            if (!waitUntil([&] { return selected() == c.selected; }, selectionLimit)) {
                ADD_FAILURE() << "selected \"" << selected().toStdString() << "\"";
                continue;
            }
            answerNext({said});
            dictate(clip);
            const QString got = waitFor(read, c.expected);
            EXPECT_EQ(got.toStdString(), c.expected.toStdString()) << seen();
            right += got == c.expected;
            std::cout << "[ selection] " << application << ", " << c.name << ": \""
                      << got.toStdString() << "\"" << std::endl;
        }

        // The spoken rewrite of a selection: the answer replaces it as a dictation would.
        const QString formal = QStringLiteral("This draft is formal and finished.");
        const std::vector<int16_t> rewrite
            = spokenClip(QStringLiteral("make this more formal"), SpeechClips::Voice::flite);
        const struct
        {
            const char *name;
            std::function<void()> select;
            QString expected;
        } rewrites[] = {
            {"rewrite after Ctrl+A", [&] { keyboard.control(XK_a); }, formal},
            {"rewrite of part of a line, forwards", forwardsOver(9),
             QStringLiteral("The plan is fine. ") + formal},
        };
        for (const auto &c : rewrites) {
            SCOPED_TRACE(c.name);
            typeAfresh();
            c.select();
            ASSERT_TRUE(waitUntil([&] { return !selected().isEmpty(); }, selectionLimit));
            answerNext({formal});
            dictate(rewrite);
            const QString got = waitFor(read, c.expected);
            EXPECT_EQ(got.toStdString(), c.expected.toStdString()) << seen();
            std::cout << "[ selection] " << application << ", " << c.name << ": \""
                      << got.toStdString() << "\"" << std::endl;
        }
        std::cout << "[ selection] " << application << ": " << right << " of " << std::size(cases)
                  << " dictations over a selection right" << std::endl;
    }

    bool clipboardRestored()
    {
        return waitUntil([&] { return QGuiApplication::clipboard()->text() == userClipboard; });
    }

    // Starts Chromium on the test page below, its text area focused; `withBar` opens a small
    // second window of the same browser first (as an info bar), whose page then holds a focused
    // document of its own.
    std::unique_ptr<DesktopApplication> startChromium(bool withBar = false);

    const std::vector<int16_t> clip = spokenClip(spoken);
    QTemporaryDir folder;
};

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

// A page that shows its state in its title: the focused element, the password's length, the
// text area's caret and its text, percent-encoded.
const char *const page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>loading</title></head>
<body>
<textarea id="text" cols="80" autofocus></textarea>
<input id="password" type="password">
<script>
const show = () => {
  const text = document.getElementById('text').value;
  const password = document.getElementById('password').value;
  const caret = document.getElementById('text').selectionStart;
  const focused = document.activeElement ? document.activeElement.id : '';
  document.title = 'F=' + focused + ';P=' + password.length + ';C=' + caret + ';T='
    + encodeURIComponent(text);
};
for (const kind of ['input', 'focusin', 'keyup', 'selectionchange'])
  document.addEventListener(kind, show);
setInterval(show, 100);
document.getElementById('text').focus();
if (location.hash === '#bar')
  setTimeout(() => window.open('bar.html', 'bar', 'popup,width=730,height=88'), 300);
</script>
</body></html>
)";

struct PageState
{
    QString focused;
    int passwordLength = -1;
    int caret = -1; // in the text area
    QString text;
    int page = -1; // the changing page below: which page, and its round of elements
    int round = -1;
};

PageState pageState(const DesktopApplication &browser)
{
    PageState state;
    QString title = browser.title();
    title = title.left(title.lastIndexOf(QStringLiteral(" - Chromium")));
    for (const QString &part : title.split(QLatin1Char(';'))) {
        if (part.startsWith(QLatin1String("F=")))
            state.focused = part.mid(2);
        else if (part.startsWith(QLatin1String("P=")))
            state.passwordLength = part.mid(2).toInt();
        else if (part.startsWith(QLatin1String("C=")))
            state.caret = part.mid(2).toInt();
        else if (part.startsWith(QLatin1String("T=")))
            state.text = QUrl::fromPercentEncoding(part.mid(2).toUtf8());
        else if (part.startsWith(QLatin1String("N=")))
            state.page = part.mid(2).toInt();
        else if (part.startsWith(QLatin1String("R=")))
            state.round = part.mid(2).toInt();
    }
    return state;
}

std::unique_ptr<DesktopApplication> ApplicationsEndToEnd::startChromium(bool withBar)
{
    QFile file(folder.filePath("page.html"));
    if (!file.open(QIODevice::WriteOnly))
        return nullptr;
    file.write(page);
    file.close();
    QFile bar(folder.filePath("bar.html"));
    if (!bar.open(QIODevice::WriteOnly))
        return nullptr;
    bar.write("<!doctype html><title>bar</title><p>Show this page in another language?</p>");
    bar.close();
    QUrl address = QUrl::fromLocalFile(file.fileName());
    if (withBar)
        address.setFragment(QStringLiteral("bar"));
    auto chromium = std::make_unique<DesktopApplication>(
        QStringLiteral("chromium"), chromiumArguments(folder.filePath("profile"), address),
        std::chrono::seconds(30));
    if (!chromium->ready())
        return nullptr;
    // The bar opens over the page and takes the keys once it has shown its page; the user then
    // clicks back into the page, again if the bar took the keys once more. The page's own focus
    // stays on the text area whichever window has the keys, so the X server is asked which does.
    const auto barShown = [&] {
        const std::vector<unsigned long> windows = X11Testing::windowsOf(chromium->pid());
        return std::any_of(windows.cbegin(), windows.cend(), [](unsigned long window) {
            return X11Testing::textProperty(window, "_NET_WM_NAME")
                .startsWith(QLatin1String("bar"));
        });
    };
    if (withBar && !waitUntil(barShown, std::chrono::seconds(20)))
        return nullptr;
    const auto inThePage
        = [&] { return chromium->isActive() && pageState(*chromium).focused == "text"; };
    if (!waitUntil(
            [&] {
                if (inThePage()) {
                    QThread::msleep(500);
                    if (inThePage())
                        return true;
                }
                chromium->activate();
                return false;
            },
            std::chrono::seconds(30)))
        return nullptr;
    return chromium;
}

TEST_F(ApplicationsEndToEnd, ChromiumTextAreaReceivesTheDictationAndItsPasswordFieldNothing)
{
    const std::unique_ptr<DesktopApplication> started = startChromium();
    ASSERT_TRUE(started) << "Chromium did not show its page with the text area focused";
    DesktopApplication &chromium = *started;

    answerNext(answer);
    ASSERT_TRUE(dictateUntilHeard(clip)) << seen();
    EXPECT_EQ(waitFor([&] { return pageState(chromium).text; }, formatted).toStdString(),
              formatted.toStdString())
        << seen();
    EXPECT_TRUE(clipboardRestored()) << qPrintable(QGuiApplication::clipboard()->text());

    // Into the password field: nothing arrives and nothing goes to the formatter.
    keyboard.tap(XK_Tab);
    ASSERT_TRUE(waitUntil([&] { return pageState(chromium).focused == "password"; }))
        << qPrintable(chromium.title());
    const size_t asked = completions();
    dictate(clip);
    // Back in the text area, one more dictation: once it has arrived, the one into the password
    // field has been dealt with, whatever became of it.
    keyboard.tap(XK_Tab, 1, true);
    ASSERT_TRUE(waitUntil([&] { return pageState(chromium).focused == "text"; }))
        << qPrintable(chromium.title());
    // Where the caret lands on tabbing back in varies; the user puts it after the text, and
    // speaks once it is there.
    keyboard.tap(XK_End);
    ASSERT_TRUE(waitUntil([&] {
        const PageState state = pageState(chromium);
        return state.caret == state.text.size();
    })) << qPrintable(chromium.title());
    answerNext(answer);
    dictate(clip);
    const QString twice = formatted + QLatin1Char(' ') + formatted;
    EXPECT_EQ(waitFor([&] { return pageState(chromium).text; }, twice).toStdString(),
              twice.toStdString())
        << seen();
    EXPECT_EQ(pageState(chromium).passwordLength, 0);
    EXPECT_EQ(completions(), asked + 1) << seen();
}

// A second window of the same browser (a bar of its own) holds a focused document too; every
// text goes to the text area of the window the user works in.
TEST_F(ApplicationsEndToEnd, ChromiumWithAFocusedDocumentInASecondWindowGetsEveryText)
{
    const std::unique_ptr<DesktopApplication> chromium = startChromium(true);
    ASSERT_TRUE(chromium) << "Chromium did not show its page and its bar";
    QString expected;
    for (int n = 1; n <= 4; ++n) {
        const QString sentence = QStringLiteral("Text %1 is here.").arg(n);
        answerNext({sentence});
        if (n == 1)
            ASSERT_TRUE(dictateUntilHeard(clip)) << seen();
        else
            dictate(clip);
        expected += (expected.isEmpty() ? QString() : QStringLiteral(" ")) + sentence;
        ASSERT_EQ(waitFor([&] { return pageState(*chromium).text; }, expected).toStdString(),
                  expected.toStdString())
            << seen();
    }
    for (const DictationRecord &record : history())
        EXPECT_FALSE(record.note.value_or(QString()).contains(QStringLiteral("clipboard")))
            << qPrintable(*record.note);

    // The user clicks into the bar: its page still says the text area has the focus, but the
    // keys go to the bar, which takes no text. The text area gets nothing, and the words stay
    // on the clipboard with a note that says so.
    const std::vector<unsigned long> windows = X11Testing::windowsOf(chromium->pid());
    const auto bar = std::find_if(windows.cbegin(), windows.cend(), [](unsigned long window) {
        return X11Testing::textProperty(window, "_NET_WM_NAME").startsWith(QLatin1String("bar"));
    });
    ASSERT_NE(bar, windows.cend());
    ASSERT_TRUE(waitUntil([&] {
        X11Testing::activate(*bar);
        return X11Testing::activeWindow() == *bar;
    }));
    ASSERT_EQ(pageState(*chromium).focused.toStdString(), "text");
    const QString toBar = QStringLiteral("Text for the bar.");
    answerNext({toBar});
    dictate(clip);
    const auto recordFor = [&]() -> std::optional<DictationRecord> {
        for (const DictationRecord &record : history())
            if (record.output == toBar)
                return record;
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return recordFor().has_value(); }, std::chrono::seconds(60)))
        << seen();
    EXPECT_TRUE(recordFor()->note.value_or(QString()).contains(QStringLiteral("clipboard")))
        << qPrintable(recordFor()->note.value_or(QStringLiteral("no note"))) << seen();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), toBar.toStdString());
    EXPECT_EQ(pageState(*chromium).text.toStdString(), expected.toStdString());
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
TEST_F(ApplicationsEndToEnd, DictatingAgainSoonAfterTakingTheResultBackArrivesInChromium)
{
    const std::unique_ptr<DesktopApplication> chromium = startChromium();
    ASSERT_TRUE(chromium) << "Chromium did not show its page with the text area focused";
    expectDictationAgainAfterTakingBack([&] { return pageState(*chromium).text; }, "Chromium");
}

TEST_F(ApplicationsEndToEnd, DictatingAgainSoonAfterTakingTheResultBackArrivesInMousepad)
{
    MousepadEditor mousepad(folder.filePath("notes.txt"));
    ASSERT_TRUE(mousepad.ready()) << "Mousepad did not show its window";
    ASSERT_TRUE(mousepad.focusText());
    expectDictationAgainAfterTakingBack(
        [&] { return mousepad.text().value_or(QStringLiteral("?")); }, "Mousepad");
}

TEST_F(ApplicationsEndToEnd, DictationOverASelectionReplacesItAsSeenInChromium)
{
    const std::unique_ptr<DesktopApplication> chromium = startChromium();
    ASSERT_TRUE(chromium) << "Chromium did not show its page with the text area focused";
    expectSelectionsReplacedAsSeen([&] { return pageState(*chromium).text; }, chromium->pid(),
                                   "Chromium");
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

// A page whose elements go away between dictations: F2 replaces the text area and the lines
// after it with new ones (the new area focused and empty), F4 goes on to the next page. The
// title shows the page, the round of elements, the focused element and the area's text, as
// pageState reads them.
const char *const changingPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>loading</title></head>
<body><div id="box"></div>
<script>
const n = Number(new URLSearchParams(location.search).get('n') || 0);
let round = 0;
const show = () => {
  const area = document.getElementById('text');
  const focused = document.activeElement ? document.activeElement.id : '';
  document.title = 'N=' + n + ';R=' + round + ';F=' + focused + ';T='
    + encodeURIComponent(area ? area.value : '');
};
const renew = () => {
  ++round;
  const box = document.getElementById('box');
  const area = document.createElement('textarea');
  area.id = 'text';
  area.cols = 80;
  box.replaceChildren(area);
  for (let i = 0; i < 20; ++i) {
    const line = document.createElement('p');
    line.textContent = 'page ' + n + ', round ' + round + ', line ' + i;
    box.appendChild(line);
  }
  area.focus();
  show();
};
document.addEventListener('keydown', (event) => {
  if (event.key === 'F2') {
    event.preventDefault();
    renew();
  } else if (event.key === 'F4') {
    event.preventDefault();
    location.replace(location.pathname + '?n=' + (n + 1));
  }
});
for (const kind of ['input', 'focusin', 'keyup'])
  document.addEventListener(kind, show);
setInterval(show, 100);
renew();
</script></body></html>
)";

// Fifty dictations in a row into a Chromium text area whose page changes between them: the
// area and its neighbours are replaced, or the browser goes on to another page, so that every
// element the last look-ups met has gone. Parlo lives on, and every text arrives in the new
// area, or its record says truly that it was left on the clipboard.
TEST_F(ApplicationsEndToEnd, FiftyDictationsIntoAChromiumPageThatChangesBetweenThemAllArrive)
{
    QFile file(folder.filePath("changing.html"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(changingPage);
    file.close();
    DesktopApplication chromium(
        QStringLiteral("chromium"),
        chromiumArguments(folder.filePath("profile"), QUrl::fromLocalFile(file.fileName())),
        std::chrono::seconds(30));
    ASSERT_TRUE(chromium.ready()) << "Chromium did not show its window";
    const auto ready = [&](int page, int round) {
        return waitUntil(
            [&] {
                const PageState state = pageState(chromium);
                if (state.page == page && state.round >= round && state.focused == "text"
                    && state.text.isEmpty() && chromium.isActive())
                    return true;
                chromium.activate();
                return false;
            },
            std::chrono::seconds(30));
    };
    ASSERT_TRUE(ready(0, 1)) << qPrintable(chromium.title());

    // A short word is enough: the formatter's answer decides the text.
    const std::vector<int16_t> shortClip = spokenClip(QStringLiteral("hello world"));
    constexpr int dictations = 50;
    int arrived = 0;
    int noted = 0;
    int page = 0;
    for (int n = 1; n <= dictations; ++n) {
        SCOPED_TRACE(n);
        const QString sentence = QStringLiteral("Text %1 is here.").arg(n);
        answerNext({sentence});
        if (n == 1)
            ASSERT_TRUE(dictateUntilHeard(shortClip)) << seen();
        else
            dictate(shortClip);
        const auto recordOf = [&]() -> std::optional<DictationRecord> {
            for (const DictationRecord &record : history())
                if (record.output == sentence)
                    return record;
            return std::nullopt;
        };
        const QString got = waitFor([&] { return pageState(chromium).text; },
                                    [&](const QString &text) {
                                        if (text == sentence)
                                            return true;
                                        const auto record = recordOf();
                                        return record
                                            && record->note.value_or(QString()).contains(
                                                QStringLiteral("clipboard"));
                                    });
        ASSERT_TRUE(parlo->running()) << "Parlo ended at dictation " << n << "\n" << seen();
        if (got == sentence) {
            ++arrived;
        } else {
            // Not in the area: only where its record says the words wait on the clipboard.
            const auto record = recordOf();
            ASSERT_TRUE(record) << "dictation " << n << " left no record; the area holds \""
                                << got.toStdString() << "\"\n"
                                << seen();
            EXPECT_TRUE(record->note.value_or(QString()).contains(QStringLiteral("clipboard")))
                << qPrintable(record->note.value_or(QStringLiteral("(no note)")));
            EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == sentence; }))
                << qPrintable(QGuiApplication::clipboard()->text());
            ++noted;
        }
        // The page changes before the next dictation: new elements, or a new page.
        const int round = pageState(chromium).round;
        if (n % 2 == 1) {
            keyboard.tap(XK_F2);
            ASSERT_TRUE(ready(page, round + 1)) << qPrintable(chromium.title());
        } else {
            keyboard.tap(XK_F4);
            ASSERT_TRUE(ready(++page, 1)) << qPrintable(chromium.title());
        }
    }
    std::cout << "[ changing ] " << dictations << " dictations: " << arrived
              << " arrived in the page, " << noted << " left on the clipboard with a note, over "
              << page + 1 << " pages" << std::endl;
    EXPECT_EQ(arrived + noted, dictations);
    EXPECT_TRUE(parlo->running());
}

// Pairs of quick dictations on a busy machine, the second press made while the first answer is
// held or inserted: every text arrives whole, in order, with its space.
TEST_F(ApplicationsEndToEnd, QuickPairsArriveWholeInAChromiumTextAreaOnABusyMachine)
{
    const std::unique_ptr<DesktopApplication> chromium = startChromium();
    ASSERT_TRUE(chromium) << "Chromium did not show its page with the text area focused";
    expectTwentyPairsArriveWhole([&] { return pageState(*chromium).text; });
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
