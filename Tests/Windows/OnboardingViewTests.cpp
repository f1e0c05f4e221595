/*
 * Drives the setup view with doubles for the permissions, the key hook, the account and the clock,
 * and checks what the user would see. A test sets up the doubles, has the fixture build the model,
 * opens a view on a chosen page and then acts through its buttons, the model or the clock. The
 * view works on the fixture's model, so it has to be gone before a test builds that model again.
 * Page changes run on an animation clock of their own, which some tests step by hand.
 */
#include "Windows/OnboardingView.h"

#include "MainWindowFixture.h"
#include "Panels/AnimationClock.h"
#include "Shell/ModelParts.h"
#include "Support/FakeHttpServer.h"
#include "Support/TestHome.h"
#include "Windows/Bullet.h"
#include "Windows/KeyCap.h"
#include "Windows/OnboardingPages.h"
#include "Windows/PageLayout.h"
#include "Windows/PracticeLine.h"
#include "Windows/StatusLine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

namespace {

using P = OnboardingPage;

// Adds ways to open a view, to sign in and to look inside a page by widget type or text. A page
// change replaces the content, so widgets found on one page must be looked up again after moving.
class OnboardingViewTest : public MainWindowFixture
{
protected:
    // Needs the model to exist already. `reduceMotion` is captured by value, because the view
    // keeps asking the callback after this function has returned.
    std::unique_ptr<OnboardingView> view(P start, bool reduceMotion = false)
    {
        return std::make_unique<OnboardingView>(
            ModelParts::onboarding(*model), start, true, [this] { ++finished; },
            [reduceMotion] { return reduceMotion; });
    }

    // Address and token are both in place before makeFormatter(), so that the model finds a
    // complete sign-in. A view open on the sign-in page moves on before this returns. The
    // assertion ends just this helper, not the test that called it.
    void signIn()
    {
        change([](TesselSettings &s) { s.accountEmail = QStringLiteral("ada@example.org"); });
        token = QStringLiteral("token");
        model->formatterHolder().makeFormatter();
        ASSERT_FALSE(model->account().needsSignIn());
    }

    // Counts a label as visible if it would show along with its page, so this also works on views
    // that were not put on screen. The list's contains() matches a label's whole text; to look for
    // a fragment, tests join the list first.
    static QStringList visibleTexts(const QWidget &page)
    {
        QStringList texts;
        for (const QLabel *label : page.findChildren<QLabel *>())
            if (label->isVisibleTo(&page) && !label->text().isEmpty())
                texts.append(label->text());
        return texts;
    }

    // Takes the first one found and gives nullptr on a page without any, so ask it only of pages
    // that have a status line.
    static StatusLine *status(const QWidget &page) { return page.findChild<StatusLine *>(); }

    // Needs the exact title and finds hidden buttons too, which lets a test check that a button
    // has gone from view. Gives nullptr if no title matches.
    static QPushButton *buttonTitled(const QWidget &page, const QString &title)
    {
        for (QPushButton *b : page.findChildren<QPushButton *>())
            if (b->text() == title)
                return b;
        return nullptr;
    }

    // Counts completions over the whole test, whichever view they come from.
    int finished = 0;
};

// (start page, model state, action) → page after it.
TEST_F(OnboardingViewTest, footerMovesThroughThePages)
{
    enum class Action { next, back, returnKey };
    struct Case
    {
        P start;
        bool microphone;
        bool accessibility;
        bool signedIn;
        Action action;
        P expected;
    };
    const Case cases[] = {
        {P::welcome, true, true, false, Action::next, P::signIn},
        {P::welcome, true, true, false, Action::back, P::welcome}, // no Back there
        {P::signIn, true, true, false, Action::next, P::signIn}, // disabled until signed in
        {P::signIn, true, true, true, Action::next, P::microphone},
        {P::signIn, true, true, false, Action::back, P::welcome},
        {P::microphone, false, true, false, Action::next, P::accessibility}, // skip
        // Return asks for the microphone on the page instead of skipping.
        {P::microphone, false, true, false, Action::returnKey, P::microphone},
        {P::microphone, true, true, false, Action::returnKey, P::accessibility},
        {P::accessibility, true, false, false, Action::next, P::model},
        {P::accessibility, true, true, false, Action::back, P::microphone},
        {P::math, true, true, false, Action::next, P::done},
        {P::done, true, true, false, Action::next, P::done}, // completes instead
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.start));
        // Set before makeReady(), so the new model starts out with this case's permissions.
        permissions->microphone = c.microphone;
        permissions->accessibility = c.accessibility;
        // The token of a signed-in case would otherwise carry over into the next one.
        token.reset();
        makeReady();
        if (c.signedIn)
            signIn();
        // Lives for one round, so it is gone before the next makeReady() replaces the model it
        // works on.
        auto v = view(c.start);
        v->resize(OnboardingView::size);
        v->show();
        settle();
        switch (c.action) {
        case Action::next:
            v->nextButton()->click();
            break;
        case Action::back:
            v->backButton()->click();
            break;
        case Action::returnKey:
            // Sent to the view, not to a button, so the view has to decide what Return presses:
            // the page's own button while the microphone is missing, the footer's once it is
            // allowed.
            QTest::keyClick(v.get(), Qt::Key_Return);
            break;
        }
        EXPECT_EQ(v->page(), c.expected);
        // A page that stayed where it was has made no move whose direction could be checked.
        if (c.expected != c.start) {
            EXPECT_EQ(v->forward(), c.action != Action::back);
        }
        if (c.start == P::done) {
            // The count runs over all cases, yet it is 1 here: going from math to done merely
            // arrives on the last page, and this is the first click that completes.
            EXPECT_EQ(finished, 1);
            EXPECT_TRUE(model->settings().hasCompletedOnboarding);
        }
    }
    // One request in all twelve cases, from Return on the microphone page. Skipping that page must
    // not ask.
    EXPECT_EQ(permissions->microphoneRequests, 1);
}

TEST_F(OnboardingViewTest, footerShowsBackTitleAndDots)
{
    makeReady();
    auto v = view(P::welcome);
    EXPECT_FALSE(v->backButton()->isVisibleTo(v.get()));
    EXPECT_EQ(v->nextButton()->text(), QStringLiteral("Get started"));
    EXPECT_EQ(v->dots()->accessibleName(), QStringLiteral("Step 1 of 9"));
    // go() takes a distance, not a page number: from welcome, 0 + 8 is done. One more step would
    // be 9, which is no page.
    v->go(8);
    EXPECT_EQ(v->page(), P::done);
    EXPECT_TRUE(v->backButton()->isVisibleTo(v.get()));
    EXPECT_EQ(v->nextButton()->text(), QStringLiteral("Start using Parlo"));
    EXPECT_EQ(v->dots()->accessibleName(), QStringLiteral("Step 9 of 9"));
    v->go(1); // out of range: nothing changes
    EXPECT_EQ(v->page(), P::done);
}

TEST_F(OnboardingViewTest, transitionsSlideByDirectionOrFadeWithReducedMotion)
{
    makeReady();
    auto v = view(P::key);
    // Going forward, the new page comes in from +28 while the old one leaves to -28; going back
    // swaps the signs. The transition can be read right after go(), with no animation run.
    v->go(1);
    EXPECT_EQ(v->lastTransition().enterFrom, 28);
    EXPECT_EQ(v->lastTransition().leaveTo, -28);
    EXPECT_EQ(v->lastTransition().durationMs, 380);
    v->go(-1);
    EXPECT_FALSE(v->forward());
    EXPECT_EQ(v->lastTransition().enterFrom, -28);
    EXPECT_EQ(v->lastTransition().leaveTo, 28);

    auto calm = view(P::key, true);
    calm->go(1);
    EXPECT_TRUE(calm->lastTransition().fadeOnly);
    // A fade moves nothing, so the offset is 0, and it is shorter as well: 150 ms instead of 380.
    EXPECT_EQ(calm->lastTransition().enterFrom, 0);
    EXPECT_EQ(calm->lastTransition().durationMs, 150);
}

TEST_F(OnboardingViewTest, signingInAdvancesOnlyFromTheSignInPage)
{
    makeReady();
    auto v = view(P::signIn);
    EXPECT_FALSE(v->nextButton()->isEnabled());
    signIn();
    // No clock is moved in between: the change of the account itself turns the page.
    EXPECT_EQ(v->page(), P::microphone);
    EXPECT_TRUE(v->forward());
    // A view never outlives its model: its permission tick would call into the old one.
    v.reset();

    // Signed out again before the new model is built, or the next signIn() would change nothing
    // and the test would prove nothing.
    token.reset();
    makeReady();
    auto other = view(P::model);
    signIn();
    // The same signal reaches a view on another page, which must not be pulled away from what the
    // user is doing.
    EXPECT_EQ(other->page(), P::model);

    // Already signed in on arrival: no automatic advance, "Continue" is enabled.
    auto already = view(P::signIn);
    EXPECT_EQ(already->page(), P::signIn);
    EXPECT_TRUE(already->nextButton()->isEnabled());
}

// Two page changes in quick succession (a double click on Continue, or signing in that moves
// on while a change still runs): exactly the current page is left on screen, with no picture
// of an earlier one over it, however far the first change had got.
TEST_F(OnboardingViewTest, twoQuickChangesLeaveExactlyOnePage)
{
    makeReady();
    // Without this, Continue would be disabled on the sign-in page and the second click would do
    // nothing.
    signIn();
    // During a change the leaving page is a picture in a label placed straight on the viewport,
    // over the new page. Looking at direct children alone keeps the labels inside the page out of
    // the count.
    const auto pictures = [](OnboardingView &v) {
        QWidget *viewport = v.findChild<QScrollArea *>()->viewport();
        return viewport->findChildren<QLabel *>(Qt::FindDirectChildrenOnly).size();
    };
    // A change takes 380 ms, so the second click falls within the first change each time: at once,
    // just begun, early, and past the middle.
    for (const int apartMs : {0, 1, 20, 200}) {
        SCOPED_TRACE(apartMs);
        AnimationClock animations;
        auto v = view(P::welcome);
        v->resize(OnboardingView::size);
        v->show();
        settle();
        v->nextButton()->click();
        animations.advance(apartMs);
        v->nextButton()->click();
        EXPECT_EQ(v->page(), P::microphone);
        // One picture is allowed here, that of the page the second click has just left. Two would
        // mean that the first change was not cleared away.
        EXPECT_LE(pictures(*v), 1) << "an earlier page's picture is still there";
        // Well past the 380 ms of a change, so whatever is still there would stay for good.
        animations.advance(1000);
        EXPECT_EQ(pictures(*v), 0) << "the leaving picture outlived its change";
        // An effect left behind would keep the page partly transparent after the fade.
        EXPECT_EQ(v->content()->graphicsEffect(), nullptr) << "the page stays faded";
        // Only the current page is on screen, and it answers.
        EXPECT_TRUE(v->content()->isVisible());
        v->backButton()->click();
        EXPECT_EQ(v->page(), P::signIn);
        animations.advance(1000);
        EXPECT_EQ(pictures(*v), 0);
    }
}

TEST_F(OnboardingViewTest, refreshTickPicksUpAGrantedMicrophone)
{
    permissions->microphone = false;
    makeReady();
    auto v = view(P::microphone);
    EXPECT_FALSE(status(*v->content())->done());
    EXPECT_EQ(status(*v->content())->text(), QStringLiteral("Not allowed yet"));
    EXPECT_EQ(v->nextButton()->text(), QStringLiteral("Skip for now"));
    EXPECT_TRUE(
        buttonTitled(*v->content(), QStringLiteral("Allow microphone"))->isVisibleTo(v->content()));

    // Just the double changes, and the test does not refresh the model itself: the view's own tick
    // has to notice within the second.
    permissions->microphone = true;
    clock->advance(1.0);
    EXPECT_TRUE(status(*v->content())->done());
    EXPECT_EQ(status(*v->content())->text(), QStringLiteral("Microphone allowed"));
    EXPECT_EQ(status(*v->content())->accessibleName(), QStringLiteral("Microphone allowed"));
    EXPECT_EQ(v->nextButton()->text(), QStringLiteral("Continue"));
    EXPECT_FALSE(
        buttonTitled(*v->content(), QStringLiteral("Allow microphone"))->isVisibleTo(v->content()));
    // Return now goes on to the next page, since there is nothing left to ask for here.
    EXPECT_EQ(v->defaultButton(), v->nextButton());
}

TEST_F(OnboardingViewTest, accessibilityPageWaitsForTheKeyHookToo)
{
    permissions->accessibility = false;
    makeReady();
    auto v = view(P::accessibility);
    // Kept through the ticks below: the page updates its line in place, without being rebuilt.
    StatusLine *line = status(*v->content());
    EXPECT_EQ(line->text(), QStringLiteral("Waiting for you to turn it on"));
    EXPECT_EQ(line->symbol(), QStringLiteral("circle.dotted"));
    QPushButton *open = buttonTitled(*v->content(), QStringLiteral("Open Accessibility settings"));
    ASSERT_TRUE(open);
    EXPECT_EQ(v->defaultButton(), open);
    open->click();
    EXPECT_EQ(permissions->settingsOpened, 1);
    EXPECT_TRUE(visibleTexts(*v->content())
                    .join(' ')
                    .contains(QStringLiteral("toolkit-accessibility true")));

    // Set before access is granted, so that the next tick finds the permission given but the hook
    // unable to start.
    hotkeys->startSucceeds = false;
    permissions->accessibility = true;
    clock->advance(1.0);
    // The permission alone is not enough: the model knows it is granted, while the page still
    // waits and still offers to skip.
    EXPECT_TRUE(model->permissions().accessibilityGranted());
    EXPECT_FALSE(line->done());
    EXPECT_EQ(v->nextButton()->text(), QStringLiteral("Skip for now"));

    // Nothing but the hook changes now, so the page can turn to done only if the tick tries again
    // to start it.
    hotkeys->startSucceeds = true;
    clock->advance(1.0);
    EXPECT_TRUE(line->done());
    EXPECT_EQ(line->text(), QStringLiteral("Allowed. The talk key works now."));
    EXPECT_EQ(line->symbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_FALSE(open->isVisibleTo(v->content()));
}

TEST_F(OnboardingViewTest, keyPageFollowsTheKeyAndTheController)
{
    // Denied, so that the page has a reason to show its hint about the step before.
    permissions->accessibility = false;
    makeReady();
    auto v = view(P::key);
    auto *cap = v->content()->findChild<KeyCap *>();
    ASSERT_TRUE(cap);
    EXPECT_EQ(cap->caption(), QStringLiteral("Right Alt"));
    EXPECT_TRUE(visibleTexts(*v->content()).join(' ').contains(QStringLiteral("AltGr")));
    EXPECT_TRUE(visibleTexts(*v->content())
                    .contains(QStringLiteral("The key works once Accessibility is allowed (the "
                                             "step before this one).")));

    // Sets the controller's state directly; no key is pressed and nothing is recorded.
    controller().previewState(DictationState::recording(DictationMode::dictate));
    EXPECT_TRUE(cap->lit());
    EXPECT_TRUE(
        visibleTexts(*v->content()).contains(QStringLiteral("Listening. Let go to finish.")));
    controller().previewState(DictationState::transcribing(DictationMode::dictate));
    // The cap is lit while listening and goes dark as soon as transcribing starts, although the
    // dictation is not over yet.
    EXPECT_FALSE(cap->lit());

    auto *picker = v->content()->findChild<QComboBox *>();
    ASSERT_EQ(picker->count(), 5);
    picker->setCurrentIndex(2);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the test emits it. The setting and the caption must both follow.
    emit picker->activated(2);
    EXPECT_EQ(model->settings().talkKey, HotkeyKey::rightControl);
    EXPECT_EQ(cap->caption(), QStringLiteral("Right Control"));

    v->go(1); // the practice page names the new key
    EXPECT_TRUE(
        visibleTexts(*v->content()).join(' ').contains(QStringLiteral("hold Right Control")));
}

TEST_F(OnboardingViewTest, practiceBoxTakesTextAndAnswers)
{
    makeReady();
    auto v = view(P::tryIt);
    v->resize(OnboardingView::size);
    v->show();
    // The window is shown and activated first, because the box below gets its text as key events,
    // like real typing.
    v->activateWindow();
    settle();
    auto *page = qobject_cast<TryItPage *>(v->content());
    ASSERT_TRUE(page);
    const QString nothingYet = QStringLiteral("Nothing yet. Make sure the box is selected (it has "
                                              "a blue edge) before you press the key.");
    EXPECT_TRUE(visibleTexts(*page).contains(nothingYet));

    QTest::keyClicks(page->practiceBox(), QStringLiteral("the derivative of x squared is 2x"));
    EXPECT_EQ(page->practice(), QStringLiteral("the derivative of x squared is 2x"));
    EXPECT_EQ(status(*page)->text(), QStringLiteral("That’s it."));
    EXPECT_TRUE(status(*page)->isVisibleTo(page));
    // The hint and the praise take turns: with words in the box the hint has to go.
    EXPECT_FALSE(visibleTexts(*page).contains(nothingYet));

    // The line says what arrived: LaTeX here, readable math there.
    page->practiceBox()->setPlainText(QStringLiteral("The derivative of $x^{2}$ is $2x$."));
    EXPECT_TRUE(visibleTexts(*page).contains(PracticeLine::text(page->practice(), false)));
    for (const Appearance appearance : {Appearance::light, Appearance::dark})
        render(*v, OnboardingView::size, appearance,
               TestHome::picturePath(QStringLiteral("onboarding-practice-latex-%1.png")
                                         .arg(appearance == Appearance::dark ? "dark" : "light")));

    page->practiceBox()->clear();
    // An emptied box counts as untouched again, so the hint comes back.
    EXPECT_TRUE(visibleTexts(*page).contains(nothingYet));

    // Leaving the page drops what was typed.
    v->go(1);
    v->go(-1);
    // Fetched again from the view, because `page` belongs to the content that was left.
    EXPECT_TRUE(qobject_cast<TryItPage *>(v->content())->practice().isEmpty());
}

TEST_F(OnboardingViewTest, practicePageWaitsForARecognizer)
{
    make(); // no model loaded
    auto v = view(P::tryIt);
    auto *page = qobject_cast<TryItPage *>(v->content());
    // Text that would earn praise with a model loaded. Below, the page shows the waiting message
    // and keeps the praise hidden.
    page->practiceBox()->setPlainText(QStringLiteral("typed"));
    const QStringList texts = visibleTexts(*page);
    EXPECT_TRUE(texts.contains(QStringLiteral(
        "The speech model is still getting ready. You can try this as soon as it is.")));
    EXPECT_FALSE(status(*page)->isVisibleTo(page));
}

TEST_F(OnboardingViewTest, mathPageAsksTheAgeAndFollowsSignIn)
{
    makeReady();
    auto v = view(P::math);
    auto *page = qobject_cast<MathPage *>(v->content());
    ASSERT_TRUE(page);
    EXPECT_TRUE(visibleTexts(*page).contains(QStringLiteral("Math, after signing in")));
    EXPECT_EQ(status(*page)->text(), QStringLiteral("Sign in first (the second step)."));
    // Neither button is chosen at first: not having answered is a state of its own, different from
    // "no".
    EXPECT_FALSE(page->yesButton()->isChecked());
    EXPECT_FALSE(page->noButton()->isChecked());

    page->noButton()->click();
    // Compared with an optional that holds false, so a setting that was left unset would not pass
    // for a "no".
    EXPECT_EQ(model->settings().eighteenOrOlder, std::optional<bool>(false));
    EXPECT_TRUE(page->noButton()->isChecked());
    page->yesButton()->click();
    EXPECT_EQ(model->settings().eighteenOrOlder, std::optional<bool>(true));
    EXPECT_FALSE(page->noButton()->isChecked());

    // Signed in, "Math is on" only once the service says it can format; without a model, the
    // page says what to do.
    FakeHttpServer service;
    // Set before signIn(), so that the formatter made there talks to the local server.
    change([&](TesselSettings &s) { s.serverURLOverride = service.url().toString(); });
    // The answer is queued before the refresh that asks for it. Status 503 with "no_model" stands
    // for a service that runs but cannot format.
    service.enqueue(QStringLiteral("/v1/health"),
                    FakeHttpServer::json(503, Json {{"error", "no_model"}, {"message", "None."}}));
    signIn();
    model->formatterHolder().refreshFormatting();
    // The reply comes over a real connection, so the test waits in real time; moving the virtual
    // clock would not bring it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model->formatterHolder().formatting() == FormatterHolder::Formatting::off; }));
    EXPECT_TRUE(visibleTexts(*page).contains(QStringLiteral("Math needs a language model")));
    EXPECT_EQ(status(*page)->text(), FormatterHolder::howToTurnOnFormatting());
    EXPECT_TRUE(
        status(*page)->text().contains(QStringLiteral("/Parlo/service/parlo-service.conf")));
    // Being signed in is not enough: the page must not claim that math works while the service has
    // no model.
    EXPECT_FALSE(visibleTexts(*page).contains(QStringLiteral("Math is on")));
    for (const Appearance appearance : {Appearance::light, Appearance::dark})
        render(*v, OnboardingView::size, appearance,
               TestHome::picturePath(QStringLiteral("onboarding-math-off-%1.png")
                                         .arg(appearance == Appearance::dark ? "dark" : "light")));

    service.enqueue(QStringLiteral("/v1/health"),
                    FakeHttpServer::json(200, Json {{"ok", true}, {"model", "gemini"}}));
    // The page was not rebuilt in between, so it has to follow the change from off to on by
    // itself.
    model->formatterHolder().refreshFormatting();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model->formatterHolder().formatting() == FormatterHolder::Formatting::on; }));
    EXPECT_TRUE(visibleTexts(*page).contains(QStringLiteral("Math is on")));
    EXPECT_EQ(status(*page)->text(), QStringLiteral("Math formatting is on."));
}

TEST_F(OnboardingViewTest, practiceLineSaysWhatArrived)
{
    // Dollar signs alone do not make LaTeX: in "$5 and $6" a plain search for pairs would take "5
    // and " for a formula, while the short "$x$" has to count as one. Readable math is known by
    // signs such as ² or ∫.
    struct Case
    {
        const char *practice;
        PracticeLine::Arrived arrived;
    } cases[] = {
        {"The derivative of x² is 2x.", PracticeLine::Arrived::readableMath},
        {"∫ f dx", PracticeLine::Arrived::readableMath},
        {"The derivative of $x^{2}$ is $2x$.", PracticeLine::Arrived::latex},
        {"\\(x^2\\)", PracticeLine::Arrived::latex},
        {"the derivative of x squared is two x", PracticeLine::Arrived::words},
        {"It costs $5 and $6 more", PracticeLine::Arrived::words},
        {"$x$", PracticeLine::Arrived::latex},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PracticeLine::classify(QString::fromUtf8(c.practice)), c.arrived) << c.practice;

    // The flag says that no formatter is at work. It changes what is said about plain words, but
    // math that did arrive is still described as math.
    EXPECT_TRUE(PracticeLine::text(QStringLiteral("x² + 1"), true)
                    .startsWith(QStringLiteral("Here math arrives as readable text, like x²")));
    EXPECT_TRUE(PracticeLine::text(QStringLiteral("$x^{2}$"), false)
                    .startsWith(QStringLiteral("Math arrived here as LaTeX.")));
    // Without a formatter the line says so and points at the next page, which tells how.
    EXPECT_EQ(PracticeLine::text(QStringLiteral("two x"), true), PracticeLine::notFormattedText);
    EXPECT_FALSE(
        PracticeLine::text(QStringLiteral("two x"), false).contains(QStringLiteral("Gemini")));
}

TEST_F(OnboardingViewTest, closingPageOffersLoginUntilSetupIsComplete)
{
    makeReady();
    auto v = view(P::done);
    // Building the page changes nothing; it is the page coming into view that does.
    EXPECT_FALSE(model->loginItem().opensAtLogin());
    v->show();
    // Registering finishes some time after the page is shown, so the test waits for it.
    EXPECT_TRUE(AsyncTesting::runUntil([&] { return model->loginItem().opensAtLogin(); }));
    auto *box = v->content()->findChild<QCheckBox *>();
    EXPECT_TRUE(box->isChecked());
    box->click();
    // No wait here: switching off takes effect with the click itself.
    EXPECT_FALSE(model->loginItem().opensAtLogin());
    // Leaving and coming back builds the page anew, which is why the check box is looked up again
    // below and `box` is not reused.
    v->go(-1);
    v->go(1); // before completion, arriving registers it again
    EXPECT_TRUE(AsyncTesting::runUntil([&] { return model->loginItem().opensAtLogin(); }));
    v->content()->findChild<QCheckBox *>()->click();
    v->complete();
    EXPECT_EQ(finished, 1);
    v->go(-1);
    v->go(1); // after completion the user's choice stays
    // Something that must not happen cannot be waited for. The page coming into view is what would
    // register, so the test waits for that and then finds the choice untouched.
    EXPECT_TRUE(AsyncTesting::runUntil(
        [&] { return v->content()->findChild<QCheckBox *>()->isVisible(); }));
    EXPECT_FALSE(model->loginItem().opensAtLogin());
    EXPECT_EQ(v->content()->findChildren<Bullet *>().size(), 5);
}

TEST_F(OnboardingViewTest, theWindowIsTitledItsButtonsKeepApartAndWelcomeShowsTheIcon)
{
    makeReady();
    int starts = 0;
    // The window takes a function that chooses the page, not a page, and asks it again for each
    // new view.
    OnboardingWindow window(
        ModelParts::onboarding(*model),
        [&] {
            ++starts;
            return P::microphone;
        },
        [] {});
    EXPECT_EQ(window.windowTitle(), "Set up Parlo");
    window.show();
    // The view is not there as soon as show() returns, so the test waits for it.
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return window.view() != nullptr; }));
    EXPECT_EQ(starts, 1);
    // Opened again while it shows: a fresh view at a newly chosen page.
    const QPointer<OnboardingView> first = window.view();
    window.refill();
    EXPECT_EQ(starts, 2);
    // The QPointer turns null if the old view is deleted. A plain pointer could equal the new one
    // by chance if the memory were used again.
    EXPECT_NE(window.view(), first.data());

    // On every page with Back, the two footer buttons have room between them.
    for (const P page : {P::signIn, P::microphone, P::model, P::done}) {
        auto v = view(page);
        v->show();
        AsyncTesting::runUntil([&] { return v->backButton()->isVisible(); });
        const QRect back = v->backButton()->geometry();
        const QRect next = v->nextButton()->geometry();
        // QRect::right() is the last pixel inside the rectangle, hence the extra -1: with right at
        // 99 and left at 106, the gap is 106 - 99 - 1 = 6.
        EXPECT_GE(next.left() - back.right() - 1, 6) << rawValue(page).toStdString();
    }

    // The welcome page shows the application's icon, not an empty block.
    auto welcome = view(P::welcome);
    auto *icon = welcome->content()->findChild<QLabel *>(QStringLiteral("applicationIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size(), QSize(88, 88));
    const QImage picture = icon->pixmap().toImage();
    ASSERT_FALSE(picture.isNull());
    // Looks at one pixel in the middle, four fifths of the way down; in a picture of 88 by 88 that
    // is (44, 70). It has to be fully opaque, which an empty pixmap would not be. The picture's
    // own size is used, as it may differ from the label's.
    EXPECT_EQ(qAlpha(picture.pixel(picture.width() / 2, picture.height() * 4 / 5)), 255);
}

TEST_F(OnboardingViewTest, statusLineSwapsInOneStepAndNeverShowsAnEmptyWaitingText)
{
    StatusLine line(false, QStringLiteral("Done"), QStringLiteral("Waiting"));
    EXPECT_EQ(line.accessibleName(), QStringLiteral("Waiting"));
    // Text, accessible name and symbol belong to one state. No events run before the checks, so
    // the swap has to be complete when setDone() returns.
    line.setDone(true);
    EXPECT_EQ(line.accessibleName(), QStringLiteral("Done"));
    EXPECT_EQ(line.symbol(), QStringLiteral("checkmark.circle.fill"));

    PageLayout empty(QStringLiteral("waveform"), QStringLiteral("Title"), {});
    // With no lead text the label is hidden, so it takes no room under the title.
    EXPECT_FALSE(empty.leadLabel()->isVisibleTo(&empty));
}

// Every page in both appearances, saved in the run's own folder for a look.
TEST_F(OnboardingViewTest, rendersEveryPage)
{
    // Both denied, so that the permission pages are drawn with their buttons and waiting texts.
    permissions->microphone = false;
    permissions->accessibility = false;
    makeReady();
    AnimationClock animations;
    for (int raw = 0; raw < OnboardingFlow::pageCount; ++raw) {
        // The loop stays below pageCount, so page() has a value each time.
        const P page = *OnboardingFlow::page(raw);
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            auto v = view(page, true);
            const QString path = TestHome::picturePath(
                QStringLiteral("onboarding-%1-%2.png")
                    .arg(raw)
                    .arg(appearance == Appearance::dark ? "dark" : "light"));
            render(*v, OnboardingView::size, appearance, path);
            clock->advance(0.5);
            animations.advance(v->lastTransition().durationMs); // the page's fade, to its end
            // Writes over the file from the first render, which brought the view on screen. The
            // picture that is kept shows the page after its fade.
            render(*v, OnboardingView::size, appearance, path);
        }
    }
}

} // namespace

// The practice page praises words, digits and maths, never punctuation or spaces alone.
TEST_F(OnboardingViewTest, practicePageCountsWordsNotPunctuation)
{
    makeReady();
    auto v = view(P::tryIt);
    auto *page = qobject_cast<TryItPage *>(v->content());
    ASSERT_TRUE(page);
    // One letter, digit or math sign is enough, in any script: "∫" is no letter but counts, and
    // "¡Hola!" counts despite its marks. Marks and white space alone do not, even over several
    // lines.
    const struct
    {
        const char *typed;
        bool praised;
    } cases[] = {
        {". , ;", false},
        {"…", false},
        {"?!\n-- \"\"", false},
        {"  \n\t ", false},
        {"x", true},
        {"2", true},
        {"x²", true},
        {"∫", true},
        {"¡Hola!", true},
        {"日本語", true},
        {", x squared .", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        page->practiceBox()->setPlainText(QString::fromUtf8(c.typed));
        // The rule is checked by itself and then through the page, so a failure shows whether the
        // rule or the page's use of it is at fault.
        EXPECT_EQ(PracticeLine::hasWords(page->practice()), c.praised);
        EXPECT_EQ(status(*page)->isVisibleTo(page), c.praised);
    }
}
