// The home page on the application model: the chip, the banner, the model problem card, the
// talk card, the figures and the recent dictations, and how they follow the model.

#include "MainWindowFixture.h"

#include "BuiltInService.h"
#include "Model/CrashJournal.h"
#include "Model/FormatterHolder.h"
#include "Model/Presenter.h"

#include "Shell/ModelParts.h"
#include "Store/HistoryStore.h"
#include "Store/UsageStats.h"
#include "Style/ColoredLabel.h"
#include "Support/TestHome.h"
#include "Tessel.h"
#include "Windows/CrashNoticeCard.h"
#include "Windows/HomePage.h"
#include "Windows/HomePageCards.h"
#include "Windows/HomePageFigures.h"
#include "Windows/KeyCap.h"
#include "Windows/ModelStatus.h"
#include "Windows/ServiceProblemCard.h"

#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Checks how the home page shows the application model and follows its changes. A test sets the
// doubles, makes the model with makeReady() or make(), builds a page with page(), then changes the
// model, the clock or the store and reads the page's widgets. The model must exist before page(),
// which builds the page from parts of it. What the page asks to open comes back through a callback
// into `sections`. The two plain tests on figures and tips need no model at all.
class HomePageTest : public MainWindowFixture
{
protected:
    std::unique_ptr<HomePage> page()
    {
        // The callback holds `this`, so the page must not outlive the fixture. The tests keep it
        // in a local variable, which ends with the test body.
        auto made = std::make_unique<HomePage>(ModelParts::home(*model),
                                               [this](MainWindowSection s) { sections.append(s); });
        // Shown, not just built: isVisible() is false for every child of a window that has not
        // been shown, so the expectations on cards and banners would mean nothing without this.
        made->resize(900, 640);
        made->show();
        settle();
        return made;
    }
    // Kept in the order asked. Tests compare the whole list, so a request made twice fails as well
    // as a missing one.
    QList<MainWindowSection> sections;
};

} // namespace

TEST_F(HomePageTest, ReadyShowsTheChipAloneAndTheKeyCapLightsWhileRecording)
{
    makeReady();
    auto home = page();
    EXPECT_TRUE(home->statusChip()->ready());
    EXPECT_EQ(home->statusChip()->text(), QStringLiteral("Ready"));
    // Compares addresses, not colour values: the dot has to refer to this very colour of
    // AppColors, and another one that happens to look the same would fail.
    EXPECT_EQ(&home->statusChip()->dot()->color(), &AppColors::successText());
    EXPECT_FALSE(home->setupBanner()->isVisible());
    EXPECT_FALSE(home->modelProblemCard()->isVisible());
    EXPECT_EQ(home->title()->text(), Tessel::name);

    TalkCard *talk = home->talkCard();
    EXPECT_EQ(talk->titleLabel()->text(), QStringLiteral("Hold Right Alt to talk"));
    EXPECT_FALSE(talk->keyCap()->lit());
    EXPECT_EQ(talk->keyCap()->accessibleName(), QStringLiteral("Right Alt key, not pressed"));

    // The state is set on the controller directly, with no key pressed. Equation mode is used here
    // to show that the card reads "Listening" for more than plain dictation.
    controller().previewState(DictationState::recording(DictationMode::equation));
    EXPECT_TRUE(talk->keyCap()->lit());
    EXPECT_EQ(talk->titleLabel()->text(), QStringLiteral("Listening"));
    EXPECT_EQ(talk->keyCap()->accessibleName(),
              QStringLiteral("Right Alt key, pressed, listening"));
    // The chip tells whether dictation can be used, not what it is doing, so recording leaves it
    // as it was.
    EXPECT_EQ(home->statusChip()->text(), QStringLiteral("Ready"));

    // The cap follows the key and not the work after it: once transcribing begins it is dark again
    // and the title is back to the hint.
    controller().previewState(DictationState::transcribing(DictationMode::dictate));
    EXPECT_FALSE(talk->keyCap()->lit());
    EXPECT_EQ(talk->titleLabel()->text(), QStringLiteral("Hold Right Alt to talk"));
}

TEST_F(HomePageTest, TheBannerNamesWhatSetupLacks)
{
    const QString microphone = Tessel::name + QStringLiteral(" needs the microphone to hear you.");
    const QString accessibility = Tessel::name
        + QStringLiteral(" needs Accessibility permission to hear the talk key and type for you.");
    struct Case
    {
        bool microphone, accessibility, hotkeysStart;
        QString message;
    };
    // Accessibility comes before the microphone: with both missing, as in the last case, only its
    // sentence shows. The third case has both permissions, but the hotkeys fail to start, and that
    // reads as missing accessibility too.
    for (const Case &c :
         {Case {false, true, true, microphone}, Case {true, false, true, accessibility},
          Case {true, true, false, accessibility}, Case {false, false, true, accessibility}}) {
        // The doubles are set before makeReady(), because its refresh and its start of the hotkeys
        // are what meet these values.
        permissions->microphone = c.microphone;
        permissions->accessibility = c.accessibility;
        hotkeys->startSucceeds = c.hotkeysStart;
        makeReady();
        // Local to the pass, so the page is gone before the next pass calls makeReady() again.
        auto home = page();
        EXPECT_TRUE(home->setupBanner()->isVisible());
        EXPECT_EQ(home->setupBanner()->messageLabel()->text(), c.message);
        EXPECT_FALSE(home->statusChip()->ready());
        EXPECT_EQ(&home->statusChip()->dot()->color(), &AppColors::warningText());
        // The chip has no wording of its own for these cases; it must repeat what the presenter
        // says.
        EXPECT_EQ(home->statusChip()->text(), model->presenter().statusText());
    }
}

TEST_F(HomePageTest, TheBannerLeavesWhenTheLastPermissionArrivesAndContinuesSetup)
{
    permissions->microphone = false;
    makeReady();
    auto home = page();
    int setups = 0;
    home->setupBanner()->continueButton()->click(); // no hook yet: nothing
    // Connected only after the first click, so a count of 1 can come from the second click alone.
    QObject::connect(home.get(), &HomePage::setupAsked, [&] { ++setups; });
    home->setupBanner()->continueButton()->click();
    EXPECT_EQ(setups, 1);

    permissions->microphone = true;
    // Changing the double tells nobody. The refresh makes the model ask again, and the page
    // already open has to follow without being built anew.
    model->permissions().refresh();
    EXPECT_FALSE(home->setupBanner()->isVisible());
    EXPECT_TRUE(home->statusChip()->ready());
}

TEST_F(HomePageTest, AFailedModelShowsTheRetryCardUntilTheRetrySucceeds)
{
    // make() and not makeReady(), which loads the model itself and expects it to end up ready.
    make();
    model->permissions().refresh();
    // speechModel() is the double that plays the loader, while model->speechModel() is the part
    // under test. The failure has to be in place before the load ends.
    speechModel().failure = QStringLiteral("The download was interrupted.");
    model->speechModel().load();
    auto home = page();
    // The load is still running here, so there is nothing to report yet. It ends, and fails, only
    // when the clock is moved past loadSeconds.
    EXPECT_FALSE(home->modelProblemCard()->isVisible());
    clock->advance(loadSeconds + 1);
    ASSERT_EQ(model->speechModel().state().kind(), ModelState::Kind::failed);
    EXPECT_TRUE(home->modelProblemCard()->isVisible());
    EXPECT_EQ(
        home->modelProblemCard()->text(),
        QStringLiteral("The speech model could not be loaded: The download was interrupted."));
    EXPECT_EQ(home->statusChip()->text(), model->presenter().statusText());
    EXPECT_FALSE(home->statusChip()->ready());

    // Cleared before the click, so that the new load can succeed. The card goes as soon as the
    // retry starts, at 0 %, and not only when the model is ready.
    speechModel().failure.reset();
    home->modelProblemCard()->retryButton()->click();
    EXPECT_EQ(model->speechModel().state(), ModelState::downloading(0));
    EXPECT_FALSE(home->modelProblemCard()->isVisible());
    clock->advance(loadSeconds);
    EXPECT_TRUE(home->statusChip()->ready());
}

namespace {

// Pixels of `image` within a small distance of `colour`.
int pixelsNear(const QImage &image, const QColor &colour)
{
    return int(WidgetRendering::countPixels(image, [&colour](const QColor &pixel) {
        // The differences of the three channels are added up and must stay below 40. For (200, 30,
        // 30), the pixel (215, 40, 20) gives 15 + 10 + 10 = 35 and counts, while (220, 40, 40)
        // gives 20 + 10 + 10 = 40 and does not. The margin takes in pixels that are slightly
        // blended with the background.
        return qAbs(pixel.red() - colour.red()) + qAbs(pixel.green() - colour.green())
            + qAbs(pixel.blue() - colour.blue())
            < 40;
    }));
}

} // namespace

TEST_F(HomePageTest, AFailedModelIsANoticeWhileTheBuiltInRecogniserStandsIn)
{
    for (const bool standInWorks : {true, false}) {
        SCOPED_TRACE(standInWorks ? "stand-in" : "no stand-in");
        standInFails = !standInWorks;
        make();
        model->permissions().refresh();
        speechModel().failure = QStringLiteral("Proxy connection refused");
        model->speechModel().load();
        auto home = page();
        clock->advance(loadSeconds + 1);
        ASSERT_EQ(model->speechModel().state().kind(), ModelState::Kind::failed);
        // Stops the test if the model did not reach the state this pass is about, as the
        // expectations below would then compare the wrong look.
        ASSERT_EQ(model->speechModel().standInActive(), standInWorks);

        ModelProblemCard *card = home->modelProblemCard();
        EXPECT_TRUE(card->isVisible());
        EXPECT_EQ(card->standInLabel()->isVisible(), standInWorks);
        EXPECT_EQ(card->standInLabel()->text(), ModelProblemCard::standInText);
        EXPECT_EQ(card->text(),
                  QStringLiteral("The speech model could not be loaded: Proxy connection refused"));
        EXPECT_TRUE(card->retryButton()->isVisible());
        // Comparing two truth values covers both passes in one line: the error border is there
        // exactly when nothing stands in.
        EXPECT_EQ(card->border() == CardFrame::Border::error, !standInWorks);
        EXPECT_EQ(&card->status()->failureLabel()->color() == &AppColors::errorText(),
                  !standInWorks);

        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            const QString name = TestHome::picturePath(
                QStringLiteral("parlo-home-model-%1-%2.png")
                    .arg(standInWorks ? "notice" : "error")
                    .arg(appearance == Appearance::light ? "light" : "dark"));
            // Also puts the page into this appearance, so it must come before the card is grabbed.
            render(*home, QSize(900, 640), appearance, name);
            // Only the card is grabbed, so that red elsewhere on the page cannot change the count.
            const QImage shot = card->grab().toImage();
            // The colour is resolved for the appearance just rendered, since light and dark may
            // give it different values.
            const int red = pixelsNear(shot, AppColors::errorText().resolved(appearance));
            // A notice may not hold a single pixel of the error colour. An error must hold more
            // than 20, enough to show that the colour was really drawn and not merely set.
            if (standInWorks)
                EXPECT_EQ(red, 0) << name.toStdString();
            else
                EXPECT_GT(red, 20) << name.toStdString();
        }

        // The retry has to hide the card in both forms, as a notice and as an error.
        speechModel().failure.reset();
        card->retryButton()->click();
        EXPECT_FALSE(card->isVisible());
    }
}

TEST_F(HomePageTest, TheTalkKeyIsNamedEverywhereAndFollowsTheSettings)
{
    makeReady();
    auto home = page();
    // The page is already open when the key changes. The cap's label is written "fn", while the
    // caption and the sentences say "Fn".
    change([](TesselSettings &s) { s.talkKey = HotkeyKey::function; });
    EXPECT_EQ(home->talkCard()->keyCap()->label(), QStringLiteral("fn"));
    EXPECT_EQ(home->talkCard()->keyCap()->caption(), QStringLiteral("Fn"));
    EXPECT_EQ(home->talkCard()->titleLabel()->text(), QStringLiteral("Hold Fn to talk"));
    EXPECT_EQ(home->practiceBox()->lineLabel()->text(),
              QStringLiteral("Click in the box, hold Fn and say something with math in it."));
    // The cap shows just "Super"; the side of the keyboard is told in the title, as "Right Super".
    change([](TesselSettings &s) { s.talkKey = HotkeyKey::rightCommand; });
    EXPECT_EQ(home->talkCard()->keyCap()->label(), QStringLiteral("Super"));
    EXPECT_EQ(home->talkCard()->titleLabel()->text(), QStringLiteral("Hold Right Super to talk"));
}

TEST_F(HomePageTest, FiguresStartAgainWhenTheNextWeekBegins)
{
    makeReady();
    // A dictation made a minute ago; the next week starts an hour from now.
    const QDateTime weekStart
        = UsageStats::startOfWeek(clock->date().addDays(7), UsageStats::Calendar::current());
    // Moves the clock to one hour before the next week. If that week were three days off, secsTo()
    // would give 259200 and the clock would advance by 255600 seconds. The record stored next, one
    // minute old, therefore belongs to the week that is about to end.
    clock->advance(double(clock->date().secsTo(weekStart)) - 3600);
    storedRecord(QStringLiteral("Hi there."), 60, 2);
    auto home = page();
    ASSERT_TRUE(home->statsRow()->isVisible());
    EXPECT_EQ(home->statsRow()->stats().words, 2);

    // 3599 of the 3600 seconds pass, so this is the last second of the old week and the two words
    // still count. The next step of 2 seconds lands one second into the new week.
    clock->advance(3600 - 1);
    settle();
    EXPECT_EQ(home->statsRow()->stats().words, 2);
    // Past midnight into the new week, with the page left open: nothing of last week counts.
    clock->advance(2);
    // No record was added and no signal sent since the last check. The page has to notice the new
    // week from the clock alone.
    settle();
    EXPECT_FALSE(home->statsRow()->isVisible());
    EXPECT_EQ(home->statsRow()->stats().words, 0);
}

TEST_F(HomePageTest, FiguresCountOnlyThisWeek)
{
    makeReady();
    // Twenty days back lies before the current week whatever weekday it is, as a week began at
    // most seven days ago.
    storedRecord(QStringLiteral("Long ago."), 20 * 86400, 50);
    {
        // In a block of its own, so this page is gone before the next record is stored and the
        // second page reads the store from the start.
        auto home = page();
        EXPECT_FALSE(home->statsRow()->isVisible());
        // The recent list is not limited to the week, so the old record appears here although it
        // adds nothing to the figures.
        EXPECT_EQ(home->recentList()->records().size(), 1);
    }
    storedRecord(QStringLiteral("Hi."), 3600, 1);
    auto home = page();
    EXPECT_TRUE(home->statsRow()->isVisible());
    EXPECT_EQ(home->statsRow()->stats().words, 1);

    // No words but one equation also counts.
    model->history()->removeAll();
    // Built by hand because storedRecord() fills the transcript with words and sets no spans. Here
    // the transcript is empty and there is one span, which makes 0 words and 1 equation.
    DictationRecord math;
    math.id = QUuid::createUuid();
    math.date = clock->date().addSecs(-60);
    math.output = QStringLiteral("$x$");
    math.spans = {QStringLiteral("x")};
    model->history()->append(math);
    // Sent by hand to make the open page read the store again; it then finds the record just
    // appended.
    emit model->historyNotice().cleared();
    EXPECT_TRUE(home->statsRow()->isVisible());
    EXPECT_EQ(home->statsRow()->stats().equations, 1);
}

TEST_F(HomePageTest, RecentListFollowsTheStore)
{
    makeReady();
    // Stores the oldest first: "Result 7." is 420 seconds old and "Result 1." only 60, so "Result
    // 1." has to come out on top.
    for (int i = 7; i >= 1; --i)
        storedRecord(QStringLiteral("Result %1.").arg(i), i * 60);
    auto home = page();
    RecentList *recent = home->recentList();
    // Seven are stored and five shown, which leaves four dividers between them. The page itself
    // still holds all seven.
    ASSERT_EQ(recent->texts().size(), 5);
    EXPECT_EQ(recent->texts().first()->text(), QStringLiteral("Result 1."));
    EXPECT_EQ(recent->dividers(), 4);
    EXPECT_EQ(home->records().size(), 7);

    // A finished dictation goes to the top without any action.
    const DictationRecord newest = storedRecord(QStringLiteral("Newest."), 0);
    // No dictation is run here, so the signal that ends one is sent by hand, with the record
    // already in the store.
    emit controller().lastRecordChanged(newest);
    EXPECT_EQ(recent->texts().first()->text(), QStringLiteral("Newest."));

    // Cleared elsewhere, or no longer kept: empty list, no figures.
    model->history()->removeAll();
    emit model->historyNotice().cleared();
    EXPECT_TRUE(recent->emptyLabel()->isVisible());
    EXPECT_EQ(recent->emptyLabel()->text(), QStringLiteral("Your dictations will appear here."));
    EXPECT_FALSE(recent->allHistoryButton()->isVisible());
    EXPECT_FALSE(home->statsRow()->isVisible());

    // One record is put back first, so that switching the history off has something to take away.
    storedRecord(QStringLiteral("Again."), 0);
    emit model->historyNotice().cleared();
    EXPECT_TRUE(home->statsRow()->isVisible());
    change([](TesselSettings &s) { s.historyRetention = HistoryRetention::off; });
    settle();
    // The page must let go of the records it holds and not just hide the widgets that show them.
    EXPECT_TRUE(home->records().isEmpty());
    EXPECT_FALSE(home->statsRow()->isVisible());
}

TEST_F(HomePageTest, CopyPutsTheStoredOutputAndAllHistoryAsksForHistory)
{
    makeReady();
    storedRecord(QStringLiteral("So $x^2$ holds."), 60);
    auto home = page();
    RecentList *recent = home->recentList();
    ASSERT_EQ(recent->texts().size(), 1);
    // The list shows the formula without its dollar signs, but the button has to copy the output
    // as it was stored, with them.
    EXPECT_FALSE(recent->texts().first()->text().contains(QLatin1Char('$')));
    EXPECT_EQ(recent->dividers(), 0);
    EXPECT_EQ(recent->copyButtons().first()->toolTip(), QStringLiteral("Copy"));
    recent->copyButtons().first()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("So $x^2$ holds."));

    recent->allHistoryButton()->click();
    EXPECT_EQ(sections, QList<MainWindowSection> {MainWindowSection::history});
}

TEST_F(HomePageTest, PracticeBorderFollowsTheFocus)
{
    makeReady();
    auto home = page();
    // A widget gets the keyboard focus only in the active window, so the window is activated
    // before the editor asks for the focus.
    home->activateWindow();
    home->practiceBox()->editor()->setFocus();
    settle();
    EXPECT_EQ(home->practiceBox()->frame()->border(), CardFrame::Border::accent);
    // Another widget has to take the focus away from the editor; the talk card serves for that.
    home->talkCard()->setFocusPolicy(Qt::StrongFocus);
    home->talkCard()->setFocus();
    settle();
    EXPECT_EQ(home->practiceBox()->frame()->border(), CardFrame::Border::separator);
}

TEST(StatsRowFigures, WordsEquationsAndMinutesSaved)
{
    // A fixed locale, so that the comma in "1,234" does not depend on the machine the test runs
    // on.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    using Stat = StatsRow::Stat;
    // The figures come in a fixed order, which the indexes below rely on: words at 0, equations at
    // 1, minutes saved at 2.
    auto figures = [&](qint64 words, qint64 equations, double seconds) {
        UsageStats stats;
        stats.words = words;
        stats.equations = equations;
        stats.speakingSeconds = seconds;
        return StatsRow::figures(stats, english);
    };
    // Only exactly one takes the singular: 1 gives "word", while 0 gives "equations".
    EXPECT_EQ(figures(1, 0, 0),
              (QList<Stat> {
                  {"1", "word this week"}, {"0", "equations this week"}, {"0", "minutes saved"}}));
    // The minutes fit a typing speed of 40 words a minute, less the time spoken: 400 words take 10
    // minutes to type, 300 seconds are 5 minutes of speech, and 5 are saved.
    EXPECT_EQ(figures(400, 1, 300)[2], (Stat {"5", "minutes saved"}));
    EXPECT_EQ(figures(400, 1, 300)[1], (Stat {"1", "equation this week"}));
    // Typing 40 words takes 1 minute and speaking took 2, so the difference is -1. It is shown as
    // 0, never as a negative number.
    EXPECT_EQ(figures(40, 0, 120)[2], (Stat {"0", "minutes saved"}));
    // 60 words make 1.5 minutes, which is rounded to 2.
    EXPECT_EQ(figures(60, 0, 0)[2], (Stat {"2", "minutes saved"}));
    EXPECT_EQ(figures(1234, 0, 0)[0], (Stat {"1,234", "words this week"}));
}

TEST(TipsTable, SixPhrasesWithTypographicQuotes)
{
    // Ends the test if the number is wrong, since first() and last() may not be called on an empty
    // list.
    ASSERT_EQ(Tips::all().size(), 6);
    EXPECT_EQ(Tips::all().first().phrase, QStringLiteral("\u201Cscratch that\u201D"));
    EXPECT_EQ(Tips::all().last().effect, QStringLiteral("rewrites it in place"));
    Tips tips;
    // Two labels for each of the six phrases make 12, and there is one more besides them.
    EXPECT_EQ(tips.findChildren<QLabel *>().size(), 1 + 12);
}

// Why the built-in service is not there shows on the home page for every user, whole, framed as
// a warning, in light and dark, and goes once the service is back.
TEST_F(HomePageTest, TheBuiltInServicesSentenceShowsUntilTheServiceIsBack)
{
    // The problem is static and would stay set for the tests that run later. The destructor
    // withdraws it however this test ends, and being declared first it runs after the page is
    // gone.
    const struct Withdraw
    {
        ~Withdraw() { BuiltInService::setProblem({}); }
    } withdraw;
    makeReady();
    auto home = page();
    ServiceProblemCard *card = home->serviceProblemCard();
    EXPECT_FALSE(card->isVisible());

    const QString sentence = QStringLiteral(
        "Parlo's built-in service stopped: the data folder "
        "/home/someone/.local/share/Parlo/service is full: free some space. Parlo tries again in "
        "30 s.");
    BuiltInService::setProblem(sentence);
    // The sentence is set on the service and not on the model, so the model is made to look again
    // before the page is checked.
    model->formatterHolder().refreshFormatting();
    settle();
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->messageLabel()->text(), sentence);
    EXPECT_EQ(card->accessibleName(), sentence);
    EXPECT_EQ(card->border(), CardFrame::Border::warning);

    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        const QString name
            = TestHome::picturePath(QStringLiteral("parlo-home-service-%1.png")
                                        .arg(appearance == Appearance::light ? "light" : "dark"));
        render(*home, QSize(900, 640), appearance, name);
        // Whole: every line of the sentence has its height, and the card lies inside the page.
        const QLabel *label = card->messageLabel();
        // heightForWidth() is the height the wrapped text needs at the label's present width. A
        // smaller label would cut off lines.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name.toStdString();
        // Taller than a single line, so the sentence really is wrapped and the check above was not
        // passed by a text that fits on one line.
        EXPECT_GT(label->height(), label->fontMetrics().height()) << "wrapped";
        // The card's right edge in the page's own coordinates: beyond the width of the page it
        // would be cut off.
        EXPECT_LE(card->mapTo(home.get(), QPoint(card->width(), 0)).x(), home->width());
    }

    BuiltInService::setProblem({});
    // Withdrawing needs the same refresh as setting, and the card must be gone without waiting for
    // events.
    model->formatterHolder().refreshFormatting();
    EXPECT_FALSE(card->isVisible());
}

// Where the words of a crash went shows on Home as long as on the bar: whole, as a warning, in
// light and dark, with a way to the History, until the user dismisses it here or on the bar.
TEST_F(HomePageTest, TheCrashSentenceShowsUntilDismissedAndLeadsToHistory)
{
    makeReady();
    auto home = page();
    CrashNoticeCard *card = home->crashNoticeCard();
    EXPECT_FALSE(card->isVisible());

    // Taken from the journal's own function, so the test follows the wording without repeating it.
    const QString sentence = CrashJournal::message(true, true);
    // The notice is kept by the presenter, which the bar and the page both read. That is why
    // dismissing it in one place clears it in the other.
    model->presenter().keepOnBar(sentence, QStringLiteral("exclamationmark.triangle.fill"));
    settle();
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->messageLabel()->text(), sentence);
    EXPECT_EQ(card->accessibleName(), sentence);
    EXPECT_EQ(card->border(), CardFrame::Border::warning);
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        const QString name
            = TestHome::picturePath(QStringLiteral("parlo-home-crash-%1.png")
                                        .arg(appearance == Appearance::light ? "light" : "dark"));
        render(*home, QSize(900, 640), appearance, name);
        const QLabel *label = card->messageLabel();
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name.toStdString();
        EXPECT_LE(card->mapTo(home.get(), QPoint(card->width(), 0)).x(), home->width());
    }

    // A page made later shows it too, until it is dismissed.
    auto second = page();
    // This page was built after the notice was set and got no signal about it, so it has to ask
    // the presenter when it is made.
    EXPECT_TRUE(second->crashNoticeCard()->isVisible());
    card->historyButton()->click();
    EXPECT_EQ(sections, QList<MainWindowSection> {MainWindowSection::history});
    EXPECT_TRUE(card->isVisible()) << "seeing the History is not dismissing";
    // The dismissal goes through the presenter: both pages lose their card from one click, and
    // both the notice and the bar's message are empty afterwards.
    card->dismissButton()->click();
    EXPECT_FALSE(card->isVisible());
    EXPECT_FALSE(second->crashNoticeCard()->isVisible());
    EXPECT_EQ(model->presenter().notice(), std::nullopt);
    EXPECT_EQ(model->presenter().barMessage(), std::nullopt);
}

// Before the first check of the permissions answers, nothing is known to be missing: the chip
// says Parlo is starting and no banner asks for a permission yet.
TEST_F(HomePageTest, UntilTheFirstCheckAnswersTheChipSaysParloIsStarting)
{
    // Already missing from the start, so the absence of a banner below comes from not having asked
    // yet and not from having everything.
    permissions->microphone = false;
    // make() alone, because makeReady() would refresh the permissions and end the state under
    // test.
    make();
    ASSERT_FALSE(model->permissions().known());
    auto home = page();
    EXPECT_EQ(home->statusChip()->text(), Tessel::name + QStringLiteral(" is starting…"));
    EXPECT_EQ(home->statusChip()->accessibleName(), home->statusChip()->text());
    EXPECT_EQ(&home->statusChip()->dot()->color(), &AppColors::secondaryText());
    EXPECT_FALSE(home->setupBanner()->isVisible());
    for (const Appearance appearance : {Appearance::light, Appearance::dark})
        render(*home, {900, 640}, appearance,
               TestHome::picturePath(QStringLiteral("home-starting-%1.png")
                                         .arg(appearance == Appearance::dark ? "dark" : "light")));

    model->permissions().refresh();
    // Waits instead of checking at once, since the answer need not be there when refresh()
    // returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->permissions().known(); }));
    EXPECT_TRUE(home->setupBanner()->isVisible());
}

// From the start until the speech model is ready, every moment reads as Parlo getting ready, in
// grey: starting while the model file is only being checked, then the download's own progress
// and the model being made ready. The warning colour comes only with a failure.
TEST_F(HomePageTest, FromTheStartUntilTheModelIsReadyTheChipSaysParloIsGettingReady)
{
    const QString starting = Tessel::name + QStringLiteral(" is starting…");
    struct Step
    {
        // Printed with a failure, to tell which step of which start went wrong.
        const char *what;
        std::function<void()> act;
        QString text;
        // Points at one of the colours in AppColors and is compared by address.
        const DynamicColor *dot;
    };
    // One way the application can start. `downloaded` and `standIn` set up the doubles, and the
    // steps then run in order on one page, each from the state the one before it left.
    struct Start
    {
        const char *name;
        bool downloaded;
        bool standIn;
        std::vector<Step> steps;
    };
    // An ASSERT needs a function that returns nothing, and when it fails it leaves only this
    // lambda. The checks of the step still run afterwards.
    const auto permissionsAnswer = [this] {
        model->permissions().refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->permissions().known(); }));
    };
    // start(), not load(): the chip keeps saying "is starting" after it, while the later load() in
    // the table shows a download at 0 % straight away.
    const auto load = [this] { model->speechModel().start(); };
    const auto progress = [this](double fraction) {
        // Returns the action to run later. The fraction is copied into it, because the call to
        // progress() is over long before the step runs.
        return [this, fraction] {
            speechModel().progress(fraction);
            settle();
        };
    };
    const auto preparing = [this] {
        speechModel().preparing();
        settle();
    };
    // Ends the load whichever way it goes: ready, or failed if a failure was set on the double.
    // The last start uses it for the failure.
    const auto loaded = [this] { clock->advance(loadSeconds); };
    const DynamicColor *grey = &AppColors::secondaryText();
    const DynamicColor *green = &AppColors::successText();
    const DynamicColor *orange = &AppColors::warningText();
    const QString gettingReady = QStringLiteral("Getting the speech model ready");
    const std::vector<Start> starts = {
        {"the model on disk",
         true,
         false,
         {
             {"nothing answered yet", [] {}, starting, grey},
             {"the permissions answered", permissionsAnswer, starting, grey},
             {"the file is checked", load, starting, grey},
             {"the model is made ready", preparing, gettingReady, grey},
             {"ready", loaded, QStringLiteral("Ready"), green},
             // A later load (the model loaded again) tells its own progress.
             {"loaded again", [this] { model->speechModel().load(); },
              QStringLiteral("Downloading speech model 0%"), grey},
         }},
        {"the first start, downloading",
         false,
         false,
         {
             {"the permissions answered", permissionsAnswer, starting, grey},
             {"the download asked for", load, starting, grey},
             {"a quarter downloaded", progress(0.25),
              QStringLiteral("Downloading speech model 25%"), grey},
             {"the model is made ready", preparing, gettingReady, grey},
             {"ready", loaded, QStringLiteral("Ready"), green},
         }},
        {"the built-in recogniser standing in",
         false,
         true,
         {
             {"the permissions answered", permissionsAnswer, starting, grey},
             {"the download asked for", load, starting, grey},
             // Dictation works from here on, with the built-in recogniser.
             {"the stand-in ready", [this] { clock->advance(1); },
              QStringLiteral("Ready (downloading the full speech model, 0%)"), grey},
             {"ready", loaded, QStringLiteral("Ready"), green},
         }},
        {"a failed first load",
         true,
         false,
         {
             {"the permissions answered", permissionsAnswer, starting, grey},
             {"the file is checked",
              [this] {
                  // Set before start(), so the file is still being checked, in grey, and the
                  // failure shows only when the load ends.
                  speechModel().failure = QStringLiteral("The file is damaged.");
                  model->speechModel().start();
              },
              starting, grey},
             {"failed", loaded, QStringLiteral("Speech model failed: The file is damaged."),
              orange},
         }},
    };
    // Taken by reference, as are the steps: the pictures are numbered by how far each element lies
    // from data(), and the address of a copy would give nonsense.
    for (const Start &start : starts) {
        SCOPED_TRACE(start.name);
        // Both doubles are set before make(), so that each start begins with a model made under
        // its own conditions.
        downloaded = start.downloaded;
        standInFails = !start.standIn;
        make();
        auto home = page();
        for (const Step &step : start.steps) {
            SCOPED_TRACE(step.what);
            step.act();
            StatusChip *chip = home->statusChip();
            EXPECT_EQ(chip->text(), step.text);
            EXPECT_EQ(chip->label()->text(), step.text);
            EXPECT_EQ(chip->accessibleName(), step.text);
            EXPECT_EQ(&chip->dot()->color(), step.dot);
            EXPECT_EQ(chip->ready(), step.dot == green);
            // Every step is drawn in both appearances. The third step of the first start, for
            // example, is saved as home-getting-ready-0-2-light.png and its dark twin.
            for (const Appearance appearance : {Appearance::light, Appearance::dark})
                render(*home, {900, 640}, appearance,
                       TestHome::picturePath(
                           QStringLiteral("home-getting-ready-%1-%2-%3.png")
                               .arg(&start - starts.data())
                               .arg(&step - start.steps.data())
                               .arg(appearance == Appearance::dark ? "dark" : "light")));
        }
        // The page is built on parts of this model, so it goes before the next pass calls make().
        home.reset();
    }
}
