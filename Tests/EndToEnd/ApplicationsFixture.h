#pragma once

// Parlo started for dictation into applications of other projects on the headless desktop, with
// the stand-in recogniser and formatter: the waits, the pairs of quick dictations on a busy
// machine, the taking back and the selections that any of the applications gets.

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

namespace ApplicationsTesting {

using namespace DictationDesktop;
using namespace DictationDesktop::Derivative;
using PulseTesting::waitUntil;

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

} // namespace ApplicationsTesting
