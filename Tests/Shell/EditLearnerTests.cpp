#include "ModelPresentationFixture.h"

#include "Model/EditLearner.h"
#include "Model/PendingSaves.h"
#include "Store/CorrectionStore.h"
#include "Store/SaveProblems.h"
#include "Store/SettingsStore.h"
#include "Support/SmallDisk.h"
#include "Support/Text.h"

#include <QFile>
#include <QThread>
#include <thread>

// Learning from an edited result, through the application model: what an edit teaches, how it
// is said on the bar, and the roads an edit comes by (the result card's learn, the controller's
// in-place edit, the edit watcher's reports).

TEST(EditLearnerMessage, CountsAndLongWords)
{
    EXPECT_EQ(EditLearner::learnedMessage({QStringLiteral("Zorvakteluniar")}), // 14 characters
              "Added Zorvakteluniar to your dictionary");
    EXPECT_EQ(EditLearner::learnedMessage({QStringLiteral("Zorvaktelunians")}), // 15
              "Learned Zorvaktelunians");
    EXPECT_EQ(EditLearner::learnedMessage({"a", "b", "c"}), "Added 3 words to your dictionary");
    EXPECT_EQ(EditLearner::learnedMessage({}), "Added  to your dictionary");
}

TEST_F(ModelPresentation, LearningTurnsAnEditIntoWordsAndCorrections)
{
    struct Case
    {
        const char *name;
        DictationRecord record;
        QString edited;
        bool learnFromCorrections;
        QStringList words; // added to the dictionary
        bool correction; // a correction was stored
    };
    const Case cases[] = {
        {"new name",
         record("yesterday zorvak teluni called"),
         "Yesterday Zorvak Teluni called",
         true,
         {"Zorvak Teluni"},
         false},
        {"changed math",
         record("area is $x^2$", DictationMode::autoDetect, "area is x squared"),
         "area is $x^3$",
         true,
         {},
         true},
        {"changed math, learning off",
         record("area is $x^2$ here"),
         "area is $x^3$ quxbrill",
         false,
         {"quxbrill"},
         false},
        {"only white space", record("plain words"), "plain words \n", true, {}, false},
        {"words with digits or one letter", record("see it"), "see x2 q it", true, {}, false},
        {"two new words",
         record("meet me"),
         "meet glorbix and vantrel me",
         true,
         {"glorbix", "vantrel"},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TesselSettings settings = model->settings();
        settings.dictionaryWords = {};
        settings.learnFromCorrections = c.learnFromCorrections;
        model->setSettings(settings);
        model->corrections()->removeAll();

        const EditLesson lesson = model->learner().learn(c.record, c.edited);
        EXPECT_EQ(lesson.newWords, c.words);
        EXPECT_EQ(model->settings().dictionaryWords, c.words);
        const Corrections stored = model->corrections()->load();
        ASSERT_EQ(stored.size(), c.correction ? 1 : 0);
        if (c.correction) {
            EXPECT_EQ(stored.front().said, c.record.transcript);
            EXPECT_EQ(stored.front().wrote, Text::trimmed(c.edited));
            EXPECT_EQ(stored.front().mode, c.record.mode);
        }
        advance(3); // the bar message goes
    }
}

TEST_F(ModelPresentation, LearnedWordsAreAppendedAsTheyComeAndAnnounced)
{
    TesselSettings settings = model->settings();
    settings.dictionaryWords = {QStringLiteral("Zorvak")};
    model->setSettings(settings);
    model->learner().learn(record("hello there"), "hello Zorvak there quxbrill");
    // The dictionary is the lesson's known words: only the new one is added.
    EXPECT_EQ(model->settings().dictionaryWords, (QStringList {"Zorvak", "quxbrill"}));
    EXPECT_EQ(model->presenter().barMessage(), "Added quxbrill to your dictionary");
    EXPECT_EQ(model->presenter().barSymbol(), "character.book.closed.fill");
    EXPECT_EQ(announced, QStringList {"Added quxbrill to your dictionary"});
}

namespace {

// The settings file on a disk that can be filled.
struct LearningOnAFullDisk : AppModelFixture
{
    SmallDisk disk;

    LearningOnAFullDisk()
    {
        defaults = std::make_shared<QSettings>(disk.path(QStringLiteral("settings.conf")),
                                               QSettings::IniFormat);
    }
    // The model goes while the disk is still there.
    ~LearningOnAFullDisk() override
    {
        model.reset();
        VirtualClock::settle();
    }

    QStringList wordsOnDisk() const
    {
        // Read from a copy: QSettings answers a second object on one file from memory.
        const QTemporaryDir copy;
        const QString path = copy.filePath(QStringLiteral("copy.conf"));
        QFile::copy(defaults->fileName(), path);
        return SettingsStore(std::make_shared<QSettings>(path, QSettings::IniFormat))
            .load()
            .dictionaryWords;
    }
};

} // namespace

// "Added" only once the settings file holds the word; the retries write it once there is room.
TEST_F(LearningOnAFullDisk, SaysTheWordWasNotSavedUntilTheFileHoldsIt)
{
    ASSERT_TRUE(disk.mounted()) << disk.error().toStdString();
    make();
    model->launch(); // the retries of what is not saved
    ASSERT_TRUE(disk.fill());

    model->learner().learn(record("hello there"), "hello quxbrill there");

    EXPECT_EQ(model->settings().dictionaryWords, QStringList {"quxbrill"});
    EXPECT_EQ(model->presenter().barMessage(),
              EditLearner::learnedNotSavedMessage({"quxbrill"},
                                                  QStringLiteral("No space left on device")));
    EXPECT_FALSE(wordsOnDisk().contains(QStringLiteral("quxbrill")));

    disk.makeRoom();
    VirtualClock::settle();
    clock->advance(PendingSaves::retrySeconds);
    VirtualClock::settle();
    EXPECT_EQ(wordsOnDisk(), QStringList {"quxbrill"});
    EXPECT_FALSE(SaveProblems::shared().failing(SettingsStore::keptAs));

    model->learner().learn(record("hello there"), "hello zorblat there");
    EXPECT_EQ(model->presenter().barMessage(), "Added zorblat to your dictionary");
}

TEST_F(ModelPresentation, AnInPlaceEditTeachesWordsButNeverACorrection)
{
    emit controller().editedInPlace(QStringLiteral("area is $x^2$"),
                                    QStringLiteral("area is $x^3$ by Zorvak Teluni"));
    EXPECT_EQ(model->settings().dictionaryWords, QStringList {"Zorvak Teluni"});
    EXPECT_TRUE(model->corrections()->load().isEmpty());
}

// The watcher's reports are learned from on the main thread: the words the edit added reach the
// dictionary there.
TEST_F(AppModelFixture, EditReportsAreLearnedFromOnTheMainThread)
{
    make();
    ASSERT_TRUE(watcher->onEdit());
    QList<QStringList> learned;
    QThread *thread = nullptr;
    QObject::connect(&model->settingsHolder(), &SettingsHolder::changed, model.get(), [&] {
        learned.append(model->settings().dictionaryWords);
        thread = QThread::currentThread();
    });
    std::thread reporter([report = watcher->onEdit()] {
        report(QStringLiteral("met the team"), QStringLiteral("met Zorvak Teluni"));
    });
    reporter.join();
    EXPECT_TRUE(learned.isEmpty()); // not from the watcher's thread
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return !learned.isEmpty(); }));
    EXPECT_EQ(learned.front(), QStringList {QStringLiteral("Zorvak Teluni")});
    EXPECT_EQ(thread, QThread::currentThread());

    // A report after the model has gone does nothing.
    const auto report = watcher->onEdit();
    model.reset();
    report(QStringLiteral("a"), QStringLiteral("b"));
    VirtualClock::settle();
}

// A correction the watcher could not follow teaches nothing: the bar says so, as it says what
// was learned.
TEST_F(AppModelFixture, AnEditTheWatcherLostIsToldOnTheBar)
{
    make();
    std::thread watcherThread([watcher = watcher] { watcher->loseTrack(); });
    watcherThread.join();
    ASSERT_TRUE(
        AsyncTesting::runUntil([&] { return model->presenter().barMessage().has_value(); }));
    EXPECT_EQ(model->presenter().barMessage(), EditLearner::editLostMessage());
}
