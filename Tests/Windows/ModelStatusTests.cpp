// The speech model's status row, in the settings and on the setup window's model page, and the
// line that names the model file in use, on the application model's doubles.
#include "Windows/ModelStatus.h"

#include "MainWindowFixture.h"
#include "Panels/AnimationClock.h"
#include "Shell/ModelParts.h"
#include "Support/TestHome.h"
#include "Support/WidgetRendering.h"
#include "Windows/OnboardingView.h"
#include "Windows/SpeechModelFile.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

TEST(SpeechModelFileText, NamesTheFileAndWhatItServes)
{
    struct Case
    {
        QString model;
        QString language;
        QString text;
    };
    // "base.en" is named as English only. For the others the language decides: "fr" is written out
    // as French, "auto" becomes "language detected", and a code without a known name, "xx", is
    // shown as it stands.
    const Case cases[] = {
        {"base.en", "en", "In use: ggml-base.en.bin (English only)"},
        {"base", "fr", "In use: ggml-base.bin (multilingual, French)"},
        {"tiny", "auto", "In use: ggml-tiny.bin (multilingual, language detected)"},
        {"tiny", "xx", "In use: ggml-tiny.bin (multilingual, xx)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SpeechModelFile::text(c.model, c.language), c.text);
}

// "In use" only for a file that is ready; a failed or running download names what stands in.
TEST(SpeechModelFileText, SaysInUseOnlyOnceTheFileIsReady)
{
    EXPECT_EQ(SpeechModelFile::line("small.en", "en", true, true),
              "In use: ggml-small.en.bin (English only)");
    EXPECT_EQ(SpeechModelFile::line("small.en", "en", false, true),
              "In use: the built-in speech recognition, until ggml-small.en.bin (English only) is "
              "ready");
    EXPECT_EQ(SpeechModelFile::line("small.en", "en", false, false),
              "Not in use yet: ggml-small.en.bin (English only)");
}

// Takes the speech model's double from one state to the next and draws the row in each. make() has
// to come before reach(), which works on the model it creates.
class ModelStatusTest : public MainWindowFixture
{
protected:
    enum class Step { none, loading, progress40, progressFull, preparing, ready, failed };

    // Starts from a model that has not been loaded and stops at the given step. `loading` ends
    // after the first settle(), at 0; `progress40` goes on to report 0.4; `ready` and `failed` let
    // the loading time pass. Call it once for each make().
    void reach(Step step)
    {
        // Returns before load(), which is what keeps the row at "Not loaded".
        if (step == Step::none)
            return;
        if (step == Step::failed)
            speechModel().failure = QStringLiteral("The hub answered with status 503 and the "
                                                   "file could not be fetched.");
        model->speechModel().load();
        // The load has to be under way before the double reports any progress on it.
        settle();
        if (step == Step::progress40)
            speechModel().progress(0.4);
        if (step == Step::progressFull)
            speechModel().progress(1.0);
        if (step == Step::preparing)
            speechModel().preparing();
        // Both ends of a load take the same time; whether `failure` was set before load() decides
        // which of them it is.
        if (step == Step::ready || step == Step::failed)
            clock->advance(loadSeconds);
        settle();
    }

    // Draws the row on a window-coloured card and counts pixels that differ from it.
    static int renderRow(ModelStatus &row, Appearance appearance, const QString &path)
    {
        QWidget card;
        AppColors::forceAppearance(&card, appearance);
        // Without this the card might not paint its own colour, and the pixel sampled below would
        // be no measure of the background.
        card.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&card);
        row.setParent(&card);
        layout->addWidget(&row);
        card.resize(420, card.sizeHint().height() + 8);
        card.show();
        settle();
        const QImage image = card.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        // This pixel lies in the layout's margin, outside the row, so it shows the bare card.
        const QRgb background = image.pixel(1, 1);
        const int ink = int(WidgetRendering::inkAgainst(image, qGray(background), 40));
        // The row belongs to the caller, often as a local. Left as a child, it would be deleted
        // along with the card at the end of this function. Taking it out also frees it for the
        // next appearance.
        row.setParent(nullptr);
        return ink;
    }
};

TEST_F(ModelStatusTest, EachStateShowsItsRow)
{
    struct Case
    {
        Step step;
        const char *name;
        QString text;
        bool bar;
        int maximum; // 0: indeterminate
        int value;
        bool retry;
    };
    const QString preparing = QStringLiteral(
        "Getting the speech model ready. The first time on this computer takes about a minute.");
    // The bar counts in thousandths: a progress of 0.4 shows as 400 of 1000. A full download does
    // not show 1000 of 1000 but the same endless bar and text as preparing, since the model is not
    // ready for use yet.
    const Case cases[] = {
        {Step::none, "not-loaded", QStringLiteral("Not loaded"), false, 0, 0, false},
        {Step::loading, "download-0", QStringLiteral("Downloading speech model"), true, 1000, 0,
         false},
        {Step::progress40, "download-40", QStringLiteral("Downloading speech model"), true, 1000,
         400, false},
        {Step::progressFull, "download-full", preparing, true, 0, 0, false},
        {Step::preparing, "preparing", preparing, true, 0, 0, false},
        {Step::ready, "ready", QStringLiteral("Model ready"), false, 0, 0, false},
        {Step::failed, "failed",
         QStringLiteral("The speech model could not be loaded: The hub answered with status 503 "
                        "and the file could not be fetched."),
         false, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each case, so no state is carried over from the one before.
        make();
        reach(c.step);
        // Built after the step was reached, so the row has to read the present state on creation;
        // following later changes is tested separately.
        ModelStatus row(model->speechModel(), model->settingsHolder());
        EXPECT_EQ(row.text(), c.text);
        EXPECT_EQ(row.accessibleName(), c.text);
        // The row is not on screen yet. isVisibleTo() tells whether the bar would show if the row
        // did, where isVisible() would be false in every case.
        EXPECT_EQ(row.progressBar()->isVisibleTo(&row), c.bar);
        if (c.bar) {
            EXPECT_EQ(row.progressBar()->maximum(), c.maximum);
        }
        // An endless bar has a maximum of 0 and no value worth checking.
        if (c.maximum) {
            EXPECT_EQ(row.progressBar()->value(), c.value);
        }
        EXPECT_EQ(row.retryButton()->isVisibleTo(&row), c.retry);
        for (const auto &[appearance, look] :
             {std::pair {Appearance::light, "light"}, std::pair {Appearance::dark, "dark"}}) {
            const QString path
                = TestHome::picturePath(QStringLiteral("parlo-model-status-%1-%2.png")
                                            .arg(QLatin1String(c.name), QLatin1String(look)));
            // A row that came out blank, or in the colour of its card, would leave hardly any
            // differing pixels.
            EXPECT_GT(renderRow(row, appearance, path), 40) << path.toStdString();
        }
    }
}

TEST_F(ModelStatusTest, AFailureThatSaysWhatFailedIsNotPrefixedAgain)
{
    // Prefixing the first message as well would give "could not be loaded: The speech model could
    // not be downloaded: …". The second does not say what failed, so it needs the prefix.
    const struct
    {
        QString failure;
        QString shown;
    } cases[] = {
        {QStringLiteral("The speech model could not be downloaded: the connection timed out."),
         QStringLiteral("The speech model could not be downloaded: the connection timed out.")},
        {QStringLiteral("The file is damaged."),
         QStringLiteral("The speech model could not be loaded: The file is damaged.")},
    };
    for (const auto &c : cases) {
        make();
        // The steps of reach(Step::failed), written out because that one sets a failure text of
        // its own.
        speechModel().failure = c.failure;
        model->speechModel().load();
        settle();
        clock->advance(loadSeconds);
        settle();
        ModelStatus row(model->speechModel(), model->settingsHolder());
        EXPECT_EQ(row.text(), c.shown);
    }
}

TEST_F(ModelStatusTest, FollowsTheModelAndTryAgainStartsTheLoadOver)
{
    make();
    // Built before anything is loaded and kept to the end, so each text below comes from the row
    // following the model.
    ModelStatus row(model->speechModel(), model->settingsHolder());
    EXPECT_EQ(row.text(), QStringLiteral("Not loaded"));
    reach(Step::failed);
    EXPECT_TRUE(row.text().startsWith(QStringLiteral("The speech model could not be loaded: ")));
    // Taken after the failed load, so that the difference below counts just the one that the
    // button starts.
    const int loads = speechModel().loads;
    // Cleared before the click, or the second load would fail like the first.
    speechModel().failure.reset();
    row.retryButton()->click();
    // Nothing settles between the click and these checks: the click itself has to put the model
    // back to 0 and the row with it.
    EXPECT_EQ(model->speechModel().state(), ModelState::downloading(0));
    EXPECT_EQ(row.text(), QStringLiteral("Downloading speech model"));
    EXPECT_EQ(row.progressBar()->value(), 0);
    EXPECT_EQ(speechModel().loads, loads + 1);
    clock->advance(loadSeconds);
    settle();
    EXPECT_EQ(row.text(), QStringLiteral("Model ready"));
}

TEST_F(ModelStatusTest, TheSetupWindowsModelPageShowsTheRow)
{
    make();
    AnimationClock animations;
    // The first callback runs when setup is finished; the second says whether motion is reduced.
    // With true, the page fades instead of sliding.
    OnboardingView view(
        ModelParts::onboarding(*model), OnboardingPage::model, true, [] {}, [] { return true; });
    auto *row = view.findChild<ModelStatus *>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), QStringLiteral("Not loaded"));
    reach(Step::progress40);
    EXPECT_EQ(row->progressBar()->value(), 400);
    // The model's clock and the animations' clock are separate, so both are moved on before the
    // picture is taken.
    clock->advance(0.5);
    animations.advance(view.lastTransition().durationMs); // the page's fade, to its end
    render(view, OnboardingView::size, Appearance::light,
           TestHome::picturePath(QStringLiteral("setup-model-page.png")));
}

TEST_F(ModelStatusTest, TheSetupWindowsModelPageSaysTheStandInKnowsOnlyEnglish)
{
    // Stored before make(), so the model has Japanese from its start and picks the multilingual
    // file.
    TesselSettings stored;
    stored.language = QStringLiteral("ja");
    store(stored);
    make();
    AnimationClock animations;
    OnboardingView view(
        ModelParts::onboarding(*model), OnboardingPage::model, true, [] {}, [] { return true; });
    auto *row = view.findChild<ModelStatus *>();
    auto *file = view.findChild<QLabel *>(QStringLiteral("speechModelFile"));
    ASSERT_NE(row, nullptr);
    ASSERT_NE(file, nullptr);
    reach(Step::progress40);
    EXPECT_EQ(file->text(),
              QStringLiteral("Not in use yet: ggml-small.bin (multilingual, Japanese)"));
    // The file the double was asked for is the one that the line names.
    EXPECT_EQ(speechModel().variant, QStringLiteral("small"));
    EXPECT_FALSE(model->speechModel().standInActive());
    EXPECT_TRUE(row->englishOnlyNote()->isVisibleTo(&view));
    clock->advance(0.5);
    animations.advance(view.lastTransition().durationMs); // the page's fade, to its end
    for (const auto &[appearance, name] :
         {std::pair {Appearance::light, "light"}, std::pair {Appearance::dark, "dark"}})
        render(view, OnboardingView::size, appearance,
               TestHome::picturePath(
                   QStringLiteral("setup-model-page-japanese-%1.png").arg(QLatin1String(name))));
}

} // namespace
