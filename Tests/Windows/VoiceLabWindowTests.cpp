/*
 * Drives the voice lab window with key presses and button clicks, or changes its model directly,
 * and checks that the widgets follow. The fixture supplies the same fake recorder and player as
 * the model's tests, so a test can start a take in the window and read the result from the model,
 * or the other way round. Pictures of the main states are saved and also measured, because text
 * and visibility flags alone do not show that something was drawn. The export dialog and the level
 * meter's arithmetic are tested without a window.
 */
#include "VoiceLabFixture.h"

#include "Style/AppColors.h"
#include "Style/ColoredLabel.h"
#include "Support/TestHome.h"
#include "Support/WidgetRendering.h"
#include "Windows/VoiceLabLevelMeter.h"
#include "Windows/VoiceLabView.h"
#include "Windows/VoiceLabWindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Shows the window, saves it as a PNG in the run's own folder and checks what any state must hold:
// the fixed width, a height that fits the content, and text drawn on the background.
QImage render(VoiceLabWindow &window, Appearance appearance, const QString &name)
{
    AppColors::forceAppearance(&window, appearance);
    window.show();
    // Handling one round of events can post further layout or paint events, so a single pass might
    // grab an unfinished window.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    // RGB32 has no varying alpha, so pixels can be compared as plain colours.
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString path = TestHome::picturePath(QStringLiteral("parlo-voicelab-%1.png").arg(name));
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    EXPECT_EQ(window.width(), VoiceLabView::width);
    EXPECT_EQ(window.height(), window.heightForWidth(VoiceLabView::width));
    // Nothing is cut off at the bottom: the action row ends inside the window.
    EXPECT_LE(window.view()->deleteButton()->geometry().bottom(), window.height() - 20);
    // A pixel close to the corner stands for the background, so nothing may be drawn there.
    // Lightness runs from 0 to 255, and below 128 counts as dark.
    const QColor background = image.pixelColor(2, 2);
    EXPECT_EQ(background.lightness() < 128, appearance == Appearance::dark);
    EXPECT_GT(WidgetRendering::colourCount(image), 30);
    EXPECT_GT(WidgetRendering::inkAgainst(image, background.lightness(), 60), 2000);
    return image;
}

// The rows of an image that hold something other than the background colour.
int inkRows(const QImage &image, const QRect &area)
{
    const QRgb background = image.pixel(2, 2);
    int rows = 0;
    // bottom() and right() are the last row and column inside a QRect, hence `<=`: a top of 10 and
    // a height of 5 give rows 10 to 14. The area must lie within the image, since pixel() has no
    // valid result outside it.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != background) {
                // A row counts once however many of its pixels differ, so the result is a height
                // and not an amount of ink.
                ++rows;
                break;
            }
    return rows;
}

// The window is built from the services of `f` and destroyed before it. `view` and `lab` are
// borrowed from the window, so they are valid only as long as it lives and must be declared after
// it.
class VoiceLabWindowTest : public ::testing::Test
{
protected:
    VoiceLabFixture f;
    VoiceLabWindow window {f.services()};
    VoiceLabView *view = window.view();
    VoiceLabModel *lab = view->lab();
};

TEST_F(VoiceLabWindowTest, IsTheVoicelabSceneTitledForTheProduct)
{
    EXPECT_EQ(window.objectName(), "voicelab");
    EXPECT_EQ(window.windowTitle(), "Parlo Voice Lab");
}

TEST_F(VoiceLabWindowTest, ShowsThePhraseToReadWithRecordAndSkip)
{
    // Both appearances use the same window, so the dark pass also checks that a window already
    // shown in light changes over.
    for (const auto &[appearance, name] :
         {std::pair {Appearance::light, "idle-light"}, std::pair {Appearance::dark, "idle-dark"}}) {
        const QImage image = render(window, appearance, QString::fromLatin1(name));
        // The card stands out from the window in both appearances.
        const QPoint inCard = view->card()->geometry().topLeft() + QPoint(30, 6);
        EXPECT_NE(image.pixel(inCard), image.pixel(2, 2));
        // The left side finds the appearance through the label, the right side is told it. They
        // agree only if the label takes on what was forced on its window.
        EXPECT_EQ(AppColors::secondaryText().resolved(view->progressLabel()),
                  AppColors::secondaryText().resolved(appearance));
    }
    // isVisible() is false for a child of a hidden window, so the visibility checks mean something
    // only after render() has shown it.
    EXPECT_TRUE(view->card()->isVisible());
    EXPECT_EQ(view->progressLabel()->text(), "0 of 4 recorded");
    EXPECT_EQ(view->phraseLabel()->text(), lab->queue().first().text);
    EXPECT_EQ(view->phraseLabel()->accessibleName(),
              "Phrase to read: " + lab->queue().first().text);
    EXPECT_EQ(view->recordButton()->text(), "Record");
    EXPECT_EQ(view->nextButton()->text(), "Skip");
    EXPECT_FALSE(view->playButton()->isEnabled());
    EXPECT_TRUE(view->nextButton()->isEnabled());
    EXPECT_FALSE(view->levelMeter()->isVisible());
    EXPECT_FALSE(view->messageLabel()->isVisible());
    EXPECT_FALSE(view->doneLabel()->isVisible());
    EXPECT_FALSE(view->exportButton()->isEnabled());
    EXPECT_FALSE(view->deleteButton()->isEnabled());
    const QStringList texts = [&] {
        QStringList all;
        for (const QLabel *label : window.findChildren<QLabel *>())
            all.append(label->text());
        return all;
    }();
    EXPECT_TRUE(texts.contains("Voice Lab"));
    EXPECT_TRUE(texts.contains("Read each phrase the way you would say it in class. Your "
                               "recordings measure how well Parlo understands real voices. They "
                               "stay on this computer unless you export them."));
    EXPECT_TRUE(texts.contains("Space records and stops. Return goes to the next phrase."));
}

TEST_F(VoiceLabWindowTest, SpaceRecordsAndStopsAndReturnGoesOn)
{
    window.show();
    window.activateWindow();
    // Keyboard focus and shortcuts belong to the active window, and activation comes from the
    // window system some time after the request. Keys sent earlier could be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    f.recorder->recordings = {FakeRecorder::speechLike(1)};
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_TRUE(lab->isRecording());
    EXPECT_EQ(view->recordButton()->text(), "Stop");
    EXPECT_FALSE(view->playButton()->isEnabled());
    EXPECT_FALSE(view->nextButton()->isEnabled());
    f.recorder->hear(FakeRecorder::tone(0.1, 0.4f));
    EXPECT_TRUE(view->levelMeter()->isVisible());
    const QImage recording = render(window, Appearance::light, QStringLiteral("recording"));
    // The meter lights about 0.4 of its bars.
    EXPECT_EQ(VoiceLabLevelMeter::litBars(lab->level()->value()), 12);
    // The meter's geometry is relative to the card, so the card's corner is added to get a place
    // in the picture: a meter at (20, 50) in a card at (10, 100) is at (30, 150).
    EXPECT_GT(
        inkRows(recording,
                view->levelMeter()->geometry().translated(view->card()->geometry().topLeft())),
        10);

    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_FALSE(lab->isRecording());
    ASSERT_TRUE(lab->currentClip());
    EXPECT_EQ(view->recordButton()->text(), "Record again");
    EXPECT_EQ(view->nextButton()->text(), "Next");
    EXPECT_TRUE(view->playButton()->isEnabled());
    EXPECT_EQ(view->progressLabel()->text(), "1 of 4 recorded");
    EXPECT_TRUE(view->exportButton()->isEnabled());
    EXPECT_TRUE(view->deleteButton()->isEnabled());
    render(window, Appearance::light, QStringLiteral("recorded"));

    view->playButton()->click();
    EXPECT_EQ(f.player->played.size(), 1);

    // Kept as a copy, because Return takes the recorded phrase off the front of the queue.
    const QString shown = lab->queue().first().id;
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_NE(lab->queue().first().id, shown);
    EXPECT_EQ(view->nextButton()->text(), "Skip");
}

TEST_F(VoiceLabWindowTest, ShowsMessagesInTheWarningColourAndGrowsWithThem)
{
    const int before = render(window, Appearance::light, QStringLiteral("before-message")).height();
    // 0.3 s is 4800 samples, half of the 9600 needed. The first click below starts the take and
    // the second ends it.
    f.recorder->recordings = {FakeRecorder::speechLike(0.3)};
    view->recordButton()->click();
    view->recordButton()->click();
    EXPECT_TRUE(view->messageLabel()->isVisible());
    EXPECT_EQ(view->messageLabel()->text(),
              "That was too short. Press Space and read the whole phrase.");
    // Messages can carry file names and error texts from elsewhere. As plain text, characters such
    // as `<` are shown and not read as markup.
    EXPECT_EQ(view->messageLabel()->textFormat(), Qt::PlainText);
    const QImage image = render(window, Appearance::dark, QStringLiteral("too-short"));
    EXPECT_GT(image.height() / image.devicePixelRatio(), before);
    const auto *label = qobject_cast<ColoredLabel *>(view->messageLabel());
    ASSERT_NE(label, nullptr);
    // Compares addresses, not values: the label must refer to the shared colour itself. A copy of
    // the same shade would fail here.
    EXPECT_EQ(&label->color(), &AppColors::warningText());
    EXPECT_GT(inkRows(image, view->messageLabel()->geometry()), 8);
}

TEST_F(VoiceLabWindowTest, ThanksOnceEveryPhraseIsRecorded)
{
    // Each next drops a phrase that has just been recorded, so after four rounds the queue is
    // empty and the thanks take the card's place.
    for (int i = 0; i < 4; ++i) {
        f.record(*lab, 1);
        lab->next();
    }
    const QImage image = render(window, Appearance::light, QStringLiteral("done"));
    EXPECT_FALSE(view->card()->isVisible());
    EXPECT_TRUE(view->doneLabel()->isVisible());
    EXPECT_EQ(view->doneLabel()->text(), "All 4 phrases are recorded. Thank you.");
    EXPECT_TRUE(view->exportButton()->isEnabled());
    EXPECT_TRUE(view->deleteButton()->isEnabled());
    EXPECT_GT(inkRows(image, view->doneLabel()->geometry()), 8);
}

TEST_F(VoiceLabWindowTest, DeleteAllAsksFirst)
{
    f.record(*lab, 1);
    lab->next();
    f.record(*lab, 1);
    // This file is in no list, so the question below still speaks of 2 recordings, yet deleting
    // removes it with them.
    ASSERT_TRUE(Files::writeAtomically(f.path(QStringLiteral("old.wav")), "unlisted"));
    window.show();
    view->deleteButton()->click();
    ASSERT_TRUE(view->confirmDelete());
    QMessageBox *box = view->deleteConfirmation();
    EXPECT_EQ(box->text(), "Delete all 2 recordings?");
    EXPECT_EQ(box->informativeText(),
              "They are removed from this computer. Exported copies are not affected.");
    QApplication::processEvents();
    const QImage dialog = box->grab().toImage();
    EXPECT_TRUE(
        dialog.save(TestHome::picturePath(QStringLiteral("parlo-voicelab-confirm-delete.png"))));
    EXPECT_GT(dialog.width(), 200);

    // Cancelling does nothing.
    box->button(QMessageBox::Cancel)->click();
    // The answer's effects are given a round of events before the state is checked.
    QApplication::processEvents();
    EXPECT_FALSE(view->confirmDelete());
    EXPECT_EQ(lab->recordedCount(), 2);

    view->deleteButton()->click();
    QAbstractButton *deleteAll = nullptr;
    // The button is found by its label, so a change of that text has to be made here too.
    for (QAbstractButton *b : view->deleteConfirmation()->buttons())
        if (b->text() == "Delete all")
            deleteAll = b;
    ASSERT_NE(deleteAll, nullptr);
    deleteAll->click();
    QApplication::processEvents();
    EXPECT_EQ(view->messageLabel()->text(), "All recordings deleted.");
    EXPECT_EQ(view->progressLabel()->text(), "0 of 4 recorded");
    EXPECT_FALSE(view->deleteButton()->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(f.path(QStringLiteral("old.wav"))));
    render(window, Appearance::light, QStringLiteral("deleted"));
}

TEST(VoiceLabExportDialog, OffersOnlyZipFilesUnderTheProposedName)
{
    // Without a parent nothing else deletes the dialog, so the test takes ownership.
    std::unique_ptr<QFileDialog> dialog(
        VoiceLabView::makeExportDialog(nullptr, QStringLiteral("Parlo Voice Lab anna.zip")));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->nameFilters(), QStringList {"Zip archives (*.zip)"});
    // With this suffix, a name typed without one, such as "lab", is returned as "lab.zip".
    EXPECT_EQ(dialog->defaultSuffix(), "zip");
    ASSERT_EQ(dialog->selectedFiles().size(), 1);
    // selectedFiles() gives full paths, so only the last part is compared.
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().first()).fileName(), "Parlo Voice Lab anna.zip");
}

TEST(VoiceLabLevelMeter, LightsBarsInProportion)
{
    EXPECT_EQ(VoiceLabLevelMeter::litBars(0), 0);
    // Comparisons with NaN are false and converting it to an integer is undefined, so plain
    // clamping would not be enough.
    EXPECT_EQ(VoiceLabLevelMeter::litBars(std::numeric_limits<float>::quiet_NaN()), 0);
    // A level just above zero is far less than one bar's share, yet lights one, so that faint
    // sound differs from silence.
    EXPECT_EQ(VoiceLabLevelMeter::litBars(0.001f), 1);
    EXPECT_EQ(VoiceLabLevelMeter::litBars(0.5f), VoiceLabLevelMeter::barCount / 2);
    // A level above 1 must stop at the full meter and not count bars that do not exist.
    EXPECT_EQ(VoiceLabLevelMeter::litBars(3), VoiceLabLevelMeter::barCount);
}

} // namespace
