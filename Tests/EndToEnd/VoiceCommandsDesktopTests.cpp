// Spoken commands on the last result in a real editor (Mousepad, read back through AT-SPI):
// "scratch that" takes the dictation out, "use my words" puts the words back as spoken and
// "make that … instead" changes the result through the formatter. The commands are spoken by
// flite, whose voice the stand-in recogniser understands.
#include "Support/EndToEndFixture.h"
#include "Support/MousepadEditor.h"
#include "Support/PulseTesting.h"
#include "Support/SpeechClips.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>

namespace {

using namespace DictationDesktop;
using namespace DictationDesktop::Derivative;
using PulseTesting::waitUntil;

class VoiceCommandsEndToEnd : public EndToEndFixture
{
protected:
    void SetUp() override
    {
        EndToEndFixture::SetUp();
        ASSERT_TRUE(startParlo()) << seen();
        mousepad = std::make_unique<MousepadEditor>(folder.filePath("notes.txt"));
        ASSERT_TRUE(mousepad->ready()) << "Mousepad did not show its window";
        ASSERT_TRUE(mousepad->focusText());
    }

    std::optional<QString> text() const { return mousepad->text(); }
    QString waitForText(const QString &expected) const { return mousepad->waitForText(expected); }

    void dictateFormula()
    {
        answerNext(answer);
        ASSERT_TRUE(dictateUntilHeard(clip)) << seen();
        ASSERT_EQ(waitForText(formatted).toStdString(), formatted.toStdString()) << seen();
    }

    static std::vector<int16_t> command(const QString &words,
                                        SpeechClips::Voice voice = SpeechClips::Voice::flite)
    {
        return spokenClip(words, voice);
    }

    QTemporaryDir folder;
    std::unique_ptr<MousepadEditor> mousepad;
    const std::vector<int16_t> clip = spokenClip(spoken);
};

TEST_F(VoiceCommandsEndToEnd, ScratchThatTakesTheDictationOut)
{
    dictateFormula();
    const size_t asked = completions();
    dictate(command(QStringLiteral("scratch that")));
    EXPECT_EQ(waitForText(QString()).toStdString(), "") << seen();
    EXPECT_EQ(completions(), asked);
}

TEST_F(VoiceCommandsEndToEnd, UseMyWordsPutsBackTheWordsAsSpoken)
{
    dictateFormula();
    ASSERT_TRUE(waitUntil([&] { return !history().isEmpty(); }));
    const QString transcript = history().front().transcript;
    const size_t asked = completions();
    dictate(command(QStringLiteral("use my words")));
    // The words as recognised, without the formatter: only case and punctuation may differ.
    // (The result is selected and replaced, so the field is empty for a moment.)
    QString now;
    waitUntil(
        [&] {
            now = text().value_or(QString());
            return SpeechClips::wordErrorRate(transcript, now) == 0.0;
        },
        std::chrono::seconds(20));
    EXPECT_EQ(SpeechClips::wordErrorRate(transcript, now), 0.0)
        << now.toStdString() << " | " << transcript.toStdString();
    EXPECT_EQ(completions(), asked);
    // The words went back in by a paste, and the user's clipboard comes back after it.
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == userClipboard; }))
        << qPrintable(QGuiApplication::clipboard()->text());
}

TEST_F(VoiceCommandsEndToEnd, MakeThatInsteadChangesTheResultThroughTheFormatter)
{
    dictateFormula();
    const size_t asked = completions();
    answerNext({QStringLiteral("The derivative of "), QStringLiteral("y^2"), QStringLiteral(" is "),
                QStringLiteral("2y"), QStringLiteral(".")});
    dictate(command(QStringLiteral("make that y squared instead"), SpeechClips::Voice::fliteKal16));
    const QString changed = QStringLiteral("The derivative of $y^2$ is $2y$.");
    EXPECT_EQ(waitForText(changed).toStdString(), changed.toStdString()) << seen();
    EXPECT_EQ(completions(), asked + 1);
}

} // namespace
