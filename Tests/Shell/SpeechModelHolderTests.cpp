// The speech-model holder: the load and its reports, the stand-in, a reload for changed settings.

#include "Model/SettingsHolder.h"
#include "Model/SpeechModelHolder.h"
#include "Speech/StandInTranscriber.h"
#include "Support/AsyncTesting.h"
#include "Support/DebugLines.h"
#include "Support/FakeSpeechModels.h"

#include <gtest/gtest.h>

using State = ModelState;

namespace {

// Runs a holder against fake speech models on a virtual clock. Reports sent by hand with
// progress() and preparing() arrive once the event loop settles, and a load ends when the clock
// has moved on by loadSeconds.
class SpeechModelHolderTest : public ::testing::Test
{
protected:
    // The holder goes first, and the events still queued then run while the clock and the fake
    // source are alive.
    ~SpeechModelHolderTest() override
    {
        holder.reset();
        VirtualClock::settle();
    }

    // The holder keeps to the settings holder made here, so the settings must exist first; on
    // destruction the member order takes them down the other way round.
    SpeechModelHolder &make(const QString &language = QStringLiteral("en"))
    {
        TesselSettings settings;
        settings.language = language;
        settingsHolder = std::make_unique<SettingsHolder>(settings);
        holder = std::make_unique<SpeechModelHolder>(*settingsHolder, speechSource);
        return *holder;
    }

    // The newest model, so after a change of model this means the new one and a test that needs
    // the old one must keep its own pointer. make() has to come first: back() on an empty list is
    // undefined.
    FakeSpeechModel &speechModel() { return *speechModels.back(); }
    // Edits a copy and sets it whole, so several fields changed in one edit reach the holder as a
    // single change.
    void change(const std::function<void(TesselSettings &)> &edit)
    {
        TesselSettings settings = settingsHolder->settings();
        edit(settings);
        settingsHolder->set(settings);
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    // The speech models, and their fields by shorter names.
    std::shared_ptr<FakeSpeechModels> speechSource = std::make_shared<FakeSpeechModels>(clock);
    // These references point into the object speechSource holds now. Declared after it, they bind
    // to a finished object; giving speechSource another object later would leave them on the old
    // one.
    std::vector<std::shared_ptr<FakeSpeechModel>> &speechModels = speechSource->made;
    double &loadSeconds = speechSource->loadSeconds;
    bool &downloaded = speechSource->downloaded;
    int &standInPreparations = speechSource->standInPreparations;
    bool &standInFails = speechSource->standInFails;
    std::shared_ptr<FakeTranscriber> &systemRecognizer = speechSource->systemRecognizer;
    std::unique_ptr<SettingsHolder> settingsHolder;
    std::unique_ptr<SpeechModelHolder> holder;
};

} // namespace

// Both progress reports are sent before one settle and both show up in the list, so reports are
// delivered one by one and not merged. The 0.9 sent after preparing and the two reports after the
// end are missing from it.
TEST_F(SpeechModelHolderTest, LoadGoesThroughDownloadPreparingAndReady)
{
    SpeechModelHolder &speech = make();
    EXPECT_EQ(speech.state(), State::notLoaded());
    // Connected before start(), as the first state, downloading at 0, would otherwise be missed.
    QList<State> seen;
    QObject::connect(&speech, &SpeechModelHolder::stateChanged,
                     [&] { seen.append(speech.state()); });
    speech.start();
    EXPECT_EQ(speechModel().languages, QStringList {QStringLiteral("en")});
    FakeSpeechModel &model = speechModel();
    model.progress(0.25);
    model.progress(0.5);
    VirtualClock::settle();
    model.preparing();
    VirtualClock::settle();
    model.progress(0.9); // too late: the files are on disk
    VirtualClock::settle();
    EXPECT_EQ(speech.state(), State::preparing());
    // The load takes loadSeconds from its start, whatever was reported by hand in between; this
    // ends it and brings the ready state.
    clock->advance(loadSeconds);
    // A report that arrives after the load ended changes nothing.
    model.preparing();
    model.progress(1);
    VirtualClock::settle();
    EXPECT_EQ(seen,
              (QList<State> {State::downloading(0), State::downloading(0.25),
                             State::downloading(0.5), State::preparing(), State::ready()}));
    EXPECT_FALSE(speech.standInActive());
    EXPECT_TRUE(speech.speechReady());
}

TEST_F(SpeechModelHolderTest, SaysOnceWhenPressesAreTakenAndNotForAFailureOrTheStandIn)
{
    // Captures from before the holder exists, so a line logged during construction would be found
    // too.
    const DebugLines logged("parlo.app.model");
    SpeechModelHolder &speech = make();
    speechModel().failure = QStringLiteral("The download was interrupted.");
    speech.load();
    clock->advance(loadSeconds);
    EXPECT_TRUE(speech.standInActive());
    EXPECT_EQ(speech.state(), State::failed(QStringLiteral("The download was interrupted.")));
    EXPECT_TRUE(logged.lines().isEmpty());

    // The fake keeps failing until its failure is cleared, so this is what lets the second load
    // succeed on the same model.
    speechModel().failure.reset();
    speech.load();
    clock->advance(loadSeconds);
    ASSERT_EQ(speech.state(), State::ready());
    EXPECT_EQ(logged.lines(), QStringList {"presses are taken: the speech model is ready"});
}

TEST_F(SpeechModelHolderTest, AFailedLoadShowsItsMessageAndCanBeRetried)
{
    SpeechModelHolder &speech = make();
    speechModel().failure = QStringLiteral("The download was interrupted.");
    speech.load();
    clock->advance(1);
    EXPECT_TRUE(speech.standInActive());
    clock->advance(loadSeconds);
    EXPECT_EQ(speech.state(), State::failed(QStringLiteral("The download was interrupted.")));
    EXPECT_TRUE(speech.standInActive()); // the system recogniser goes on standing in
    EXPECT_TRUE(speech.speechReady());

    speechModel().failure.reset();
    speech.load();
    // A retry starts over at once: the failed state is gone before the clock moves.
    EXPECT_EQ(speech.state(), State::downloading(0));
    clock->advance(loadSeconds);
    EXPECT_EQ(speech.state(), State::ready());
    EXPECT_FALSE(speech.standInActive());
}

TEST_F(SpeechModelHolderTest, StandsInOnlyForEnglishWithoutTheModelOnDisk)
{
    struct Case
    {
        const char *language;
        bool downloaded;
        bool fails;
        bool standsIn;
    };
    for (const Case &c : {Case {"en", false, false, true}, Case {"de", false, false, false},
                          Case {"en", true, false, false}, Case {"en", false, true, false}}) {
        // Both switches belong to the shared fake source and keep their value from the case
        // before, so each case sets them again before making its holder.
        downloaded = c.downloaded;
        standInFails = c.fails;
        SpeechModelHolder &speech = make(QString::fromLatin1(c.language));
        speech.load();
        clock->advance(1);
        EXPECT_EQ(speech.standInActive(), c.standsIn) << c.language << c.downloaded << c.fails;
        EXPECT_EQ(speech.speechReady(), c.standsIn);
        if (c.standsIn) {
            // Asks the wrapper itself, which answers asynchronously, so that the holder's flag and
            // the transcriber in use can't disagree.
            auto usingStandIn = AsyncTesting::observe(speech.speech()->usingStandIn());
            VirtualClock::settle();
            EXPECT_TRUE(*usingStandIn->value);
        }
        // Lets this load end before the next case replaces the holder and its settings.
        clock->advance(loadSeconds);
    }
}

// Another language leaves the stand-in, which knows only English; the vocabulary prompt follows.
TEST_F(SpeechModelHolderTest, FollowsTheLanguageAndTheVocabulary)
{
    SpeechModelHolder &speech = make();
    speech.load();
    clock->advance(1);
    ASSERT_TRUE(speech.standInActive());

    change([](TesselSettings &s) { s.language = QStringLiteral("de"); });
    EXPECT_FALSE(speech.standInActive());
    EXPECT_EQ(speechModel().languages, QStringList {QStringLiteral("de")});

    // Counted after the change of language, so that prompts sent up to here don't matter. The next
    // edit sets two fields but is one change, hence exactly one more prompt.
    const size_t prompts = speechModel().prompts.size();
    change([](TesselSettings &s) {
        s.vocabularyBiasing = true;
        s.dictionaryWords = QStringList {QStringLiteral("eigenvalue")};
    });
    ASSERT_EQ(speechModel().prompts.size(), prompts + 1);
    // The entry may be empty, so it is checked before the next line looks inside.
    ASSERT_TRUE(speechModel().prompts.back());
    EXPECT_TRUE(speechModel().prompts.back()->contains(QStringLiteral("eigenvalue")));
    clock->advance(loadSeconds);
}

// A load belongs to the wrapper that started it. At 4 seconds another model replaces the wrapper,
// and its load starts from 0; 6 seconds later the first load is 10 seconds old and the new one
// only 6, so an end taken from the wrong load would show as ready too early.
TEST_F(SpeechModelHolderTest, ChangingTheModelDuringALoadDropsTheOldAnswer)
{
    SpeechModelHolder &speech = make();
    int replaced = 0;
    QObject::connect(&speech, &SpeechModelHolder::replaced, [&] { ++replaced; });
    speech.load();
    clock->advance(4);
    EXPECT_TRUE(speech.standInActive());
    // Held here because speechModel() returns the new model after the change, and the old one must
    // still be able to report.
    const std::shared_ptr<FakeSpeechModel> old = speechModels.back();
    const auto oldWrapper = speech.speech();

    change([](TesselSettings &s) { s.whisperModel = QStringLiteral("base.en"); });
    ASSERT_EQ(speechModels.size(), 2u);
    EXPECT_EQ(replaced, 1);
    FakeSpeechModel &fresh = speechModel();
    EXPECT_EQ(fresh.variant, QStringLiteral("base.en"));
    EXPECT_NE(speech.speech(), oldWrapper);
    EXPECT_EQ(speech.state(), State::downloading(0));
    EXPECT_EQ(fresh.languages, QStringList {QStringLiteral("en")});

    // The old load's reports and its end fall on the identity check.
    old->progress(0.7);
    old->preparing();
    EXPECT_EQ(standInPreparations, 2);
    clock->advance(6);
    EXPECT_EQ(speech.state(), State::downloading(0));
    EXPECT_TRUE(speech.standInActive()); // the new wrapper's own stand-in, prepared meanwhile

    // The same kind of report counts when it comes from the current model, which shows that the
    // old ones were dropped for their origin.
    fresh.progress(0.3);
    VirtualClock::settle();
    EXPECT_EQ(speech.state(), State::downloading(0.3));
    clock->advance(loadSeconds);
    EXPECT_EQ(speech.state(), State::ready());
    EXPECT_FALSE(speech.standInActive());
}
