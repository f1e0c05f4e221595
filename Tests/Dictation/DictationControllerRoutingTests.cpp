#include "Support/ControllerFixture.h"
#include "Support/FakeFailure.h"
#include "Support/FakeResultEditing.h"

#include <functional>

// Processing a recording up to the hand-off: the speech check, the transcript, its spelling and
// noise, where each transcript goes, and the failure rule.

class DictationControllerRouting : public ControllerFixture
{
public:
    DictationControllerRouting()
    {
        QObject::connect(controller.get(), &DictationController::routedTo,
                         [this](const QString &to) { routes.append(to); });
    }

    // Holds the talk key in `mode` `seconds` over `samples` the recogniser hears as
    // `transcript`, then lets the work run until the words were handed on or the dictation
    // ended. The handlers may still be at work (a pause before retyping).
    void process(const QString &transcript, DictationMode mode = DictationMode::autoDetect,
                 std::vector<float> samples = FakeRecorder::speechLike(1.0), double seconds = 1.0)
    {
        transcriber->script.push_back(transcript);
        speak(mode, std::move(samples), seconds);
    }
    // The same, with the recogniser's answer already scripted.
    void speak(DictationMode mode = DictationMode::autoDetect,
               std::vector<float> samples = FakeRecorder::speechLike(1.0), double seconds = 1.0)
    {
        const qsizetype routed = routes.size();
        recorder->recordings = {std::move(samples)};
        send(HotkeyEvent::pressed(mode));
        advance(seconds);
        send(HotkeyEvent::released(mode));
        EXPECT_TRUE(reach([&] {
            return routes.size() > routed
                || controller->state().kind() != DictationState::Kind::transcribing;
        })) << "the words were never handed on";
    }

    // What the focused field reports at the next press.
    void lookUp(Destination destination) { frontmost->focus = std::move(destination); }

    // A last result dictated into the focused field `ago` seconds before the key of the next
    // dictation (held a second) goes up: formatted as `result` (mathematics by default), pasted
    // unless the field types equations.
    void lastResultPasted(double ago,
                          FormatResult result = FakeFormatter::math(QStringLiteral("x^2")))
    {
        formatter->script.push_back(std::move(result));
        process(QStringLiteral("x squared"));
        finishWork();
        ASSERT_EQ(inserter->plans.size(), 1);
        inserter->plans.clear();
        inserter->log.clear();
        routes.clear();
        states.clear();
        frontmost->focus.reset();
        advance(ago - 1.0);
    }

    FakeResultEditing &openEditor()
    {
        controller->resultEditor = &editor;
        return editor;
    }
    void addSnippet(const QString &cue, const QString &text)
    {
        changeSettings([&](TesselSettings &s) {
            s.snippets.append(Snippet {QUuid::createUuid(), cue, text});
        });
    }
    void TestBody() override { }

    QStringList routes;
    FakeResultEditing editor;
};

struct RouteCase
{
    const char *transcript;
    DictationMode mode;
    std::function<void(DictationControllerRouting &)> arrange;
    const char *route;
};

TEST_F(DictationControllerRouting, TranscriptsGoWhereTheyBelong)
{
    const auto selection = [](const char *text) {
        return [text](DictationControllerRouting &f) {
            Destination focus;
            focus.selectedText = QString::fromUtf8(text);
            f.lookUp(focus);
        };
    };
    const auto nothingSelected = [](DictationControllerRouting &f) { f.lookUp(Destination {}); };
    const auto unreadable = [](DictationControllerRouting &f) {
        Destination focus;
        focus.selectionUnreadable = true;
        f.lookUp(focus);
    };
    const auto editorOpen = [](DictationControllerRouting &f) { f.openEditor(); };
    const auto signOff = [](DictationControllerRouting &f) {
        f.addSnippet(QStringLiteral("sign off"), QStringLiteral("Best, Ana"));
    };
    const auto recentMath = [](DictationControllerRouting &f) { f.lastResultPasted(10); };
    const auto nothing = [](DictationControllerRouting &) {};
    const DictationMode a = DictationMode::autoDetect;
    const DictationMode eq = DictationMode::equation;

    const RouteCase cases[] = {
        {"Hello world.", a, nothing, "dictation"},
        {"Undo that!", a, nothing, "undoLast"},
        {"undo that", eq, nothing, "dictation"},
        {"Use my words.", a, nothing, "useMyWords"},
        {"Read it back.", a, nothing, "readBack"},
        {"read it back", eq, nothing, "dictation"},
        {"Solve x squared equals four", a, selection("x^2=4"), "solveRefused"},
        {"Solve x squared equals four", a, nothingSelected, "dictation"},
        {"Solve x squared equals four", a, nothing, "dictation"},
        {"Solve x squared equals four", eq, selection("x^2=4"), "dictation"},
        {"Make it shorter", a, selection(""), "selection"},
        {"Make it shorter", a, nothingSelected, "dictation"},
        {"Make it shorter", eq, selection("long text"), "dictation"},
        {"Make it shorter", a, unreadable, "selectionUnread"},
        {"Solve x squared equals four", a, unreadable, "selectionUnread"},
        {"Hello world.", a, unreadable, "dictation"},
        {"Make it shorter", eq, unreadable, "dictation"},
        {"Sign off.", a, signOff, "snippet"},
        {"sign off", eq, signOff, "snippet"},
        {"undo that", a, editorOpen, "editor"},
        {"sign off", eq,
         [&](DictationControllerRouting &f) {
             signOff(f);
             editorOpen(f);
         },
         "editor"},
        {"Make that bold", a, recentMath, "editLast"},
        {"Make that bold", eq, recentMath, "dictation"},
    };
    for (const RouteCase &c : cases) {
        SCOPED_TRACE(c.transcript);
        DictationControllerRouting f;
        c.arrange(f);
        // The handlers may still be at work (a pause before retyping): only the hand-off counts.
        f.process(QString::fromUtf8(c.transcript), c.mode);
        EXPECT_EQ(f.routes, QStringList {QString::fromUtf8(c.route)});
    }
}

TEST_F(DictationControllerRouting, SolveRequestOnASelectionIsRefused)
{
    Destination focus;
    focus.selectedText = QStringLiteral("x^2 = 4");
    lookUp(focus);
    process(QStringLiteral("Solve this"));
    EXPECT_EQ(state(),
              "error(\"Parlo writes and formats math but never solves it, so your "
              "selection is unchanged.\")");
    EXPECT_TRUE(inserter->log.isEmpty());
}

// Where the selection cannot be read (an application that shows no text to accessibility), a
// command on it would type its own words over whatever is selected: nothing is typed, nothing is
// formatted or kept, and the card says why.
TEST_F(DictationControllerRouting, ACommandOnAnUnreadableSelectionTypesNothingAndSaysWhy)
{
    for (const char *command : {"Make this more formal.", "Solve this"}) {
        SCOPED_TRACE(command);
        DictationControllerRouting f;
        Destination focus;
        focus.selectionUnreadable = true;
        f.lookUp(focus);
        f.process(QString::fromUtf8(command));
        f.advance(10);
        EXPECT_EQ(f.state(),
                  "error(\"Parlo can't read the selection here, so nothing was typed and your "
                  "text is unchanged.\")");
        EXPECT_TRUE(f.inserter->plans.isEmpty());
        EXPECT_TRUE(f.inserter->copies.isEmpty());
        EXPECT_EQ(f.formatter->calls, 0);
        EXPECT_TRUE(f.storedRecords().isEmpty());
    }
}

TEST_F(DictationControllerRouting, EditLastNeedsARecentPastedResultWithMathInTheSameApp)
{
    struct Case
    {
        const char *name;
        std::function<void(DictationControllerRouting &)> arrange;
        const char *route;
    };
    const Case cases[] = {
        {"recent paste", [](DictationControllerRouting &f) { f.lastResultPasted(120); },
         "editLast"},
        {"too old", [](DictationControllerRouting &f) { f.lastResultPasted(121); }, "dictation"},
        {"other app",
         [](DictationControllerRouting &f) {
             f.lastResultPasted(5);
             f.frontmost->bundleIdentifier = QStringLiteral("org.mozilla.firefox");
         },
         "dictation"},
        {"no mathematics",
         [](DictationControllerRouting &f) {
             f.lastResultPasted(5, FakeFormatter::prose(QStringLiteral("x squared")));
         },
         "dictation"},
        {"typed equation",
         [](DictationControllerRouting &f) {
             // Typed as equation keystrokes into a document of Google Docs.
             Destination page;
             page.url = QUrl(QStringLiteral("https://docs.google.com/document/d/abc/edit"));
             f.lookUp(page);
             f.lastResultPasted(5);
         },
         "editRefused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationControllerRouting f;
        c.arrange(f);
        f.process(QStringLiteral("Make that bold"));
        EXPECT_EQ(f.routes, QStringList {QString::fromUtf8(c.route)});
        if (QString::fromUtf8(c.route) == QStringLiteral("editRefused")) {
            EXPECT_EQ(f.state(),
                      "error(\"Voice edits can't change a typed Google Docs equation "
                      "yet. Press Ctrl+Z and say it again.\")");
        }
    }
}

TEST_F(DictationControllerRouting, SnippetIsPastedAsWrittenWithoutFormatting)
{
    addSnippet(QStringLiteral("sign off"), QStringLiteral("best, Ana"));
    Destination field;
    field.focusTakesText = true;
    lookUp(field);
    process(QStringLiteral("Sign off"), DictationMode::autoDetect, FakeRecorder::speechLike(2.0),
            2.0);
    finishWork();

    EXPECT_EQ(formatter->calls, 0);
    EXPECT_EQ(stateLog(),
              (QStringList {"recording(auto)", "transcribing(auto)", "inserting",
                            "result(\"best, Ana\")"}));
    EXPECT_EQ(inserter->log.size(), 1);
    EXPECT_TRUE(inserter->log.front().startsWith(QStringLiteral("paste(\"best, Ana\")")));
    ASSERT_TRUE(controller->lastRecord());
    const DictationRecord &record = *controller->lastRecord();
    EXPECT_EQ(record.mode, DictationMode::dictate);
    EXPECT_EQ(record.transcript, QStringLiteral("Sign off"));
    EXPECT_EQ(record.output, QStringLiteral("best, Ana"));
    EXPECT_EQ(record.status, FormatResult::Status::ok);
    EXPECT_EQ(record.formatSeconds, 0);
    EXPECT_EQ(record.totalSeconds, 2.0);
    EXPECT_FALSE(record.destination);
    EXPECT_EQ(record.appBundleIdentifier, QStringLiteral("org.gnome.TextEditor"));
    EXPECT_EQ(history->load().size(), 1);
}

TEST_F(DictationControllerRouting, SilenceIsNotTranscribed)
{
    // Heard while speaking too.
    changeSettings([](TesselSettings &s) { s.transcribeWhileSpeaking = true; });
    speak(DictationMode::autoDetect, FakeRecorder::silence(1.0));
    finishWork();
    EXPECT_EQ(state(),
              "error(\"No speech heard, so nothing was typed. If you were talking, "
              "check the microphone in Settings.\")");
    EXPECT_EQ(transcriber->calls, 0);
    EXPECT_TRUE(routes.isEmpty());
}

TEST_F(DictationControllerRouting, NoiseIsDropped)
{
    process(QStringLiteral("[BLANK_AUDIO]"));
    EXPECT_EQ(state(),
              "error(\"No speech heard, so nothing was typed. If you were talking, "
              "check the microphone in Settings.\")");
    EXPECT_TRUE(routes.isEmpty());
    EXPECT_TRUE(inserter->copies.isEmpty());
}

TEST_F(DictationControllerRouting, DictionarySpellingComesBeforeRouting)
{
    changeSettings([&](TesselSettings &s) { s.dictionaryWords = {QStringLiteral("Okafor")}; });
    // The focus moves into a password field after the press.
    host->passwordFieldAnswers = {false};
    host->passwordField = true;
    process(QStringLiteral("met okafur today"));
    // The password path puts the spelled words on the clipboard as they are.
    EXPECT_EQ(inserter->copies, QStringList {QStringLiteral("met Okafor today")});
}

TEST_F(DictationControllerRouting, WordsForAPasswordFieldStayOutOfFormatterHistoryAndSamples)
{
    // The focus moves into a password field after the press.
    host->passwordFieldAnswers = {false};
    host->passwordField = true;
    process(QStringLiteral("hunter two"));

    EXPECT_EQ(routes, QStringList {QStringLiteral("password")});
    EXPECT_EQ(formatter->calls, 0);
    EXPECT_TRUE(inserter->log.isEmpty());
    EXPECT_EQ(inserter->copies, QStringList {QStringLiteral("hunter two")});
    ASSERT_TRUE(controller->toPlace());
    EXPECT_EQ(controller->toPlace()->reason, Placement::Reason::passwordField);
    EXPECT_EQ(controller->state().kind(), DictationState::Kind::result);
    EXPECT_TRUE(history->load().isEmpty());
    EXPECT_TRUE(sampleSink->samples.isEmpty());
    EXPECT_FALSE(controller->lastRecord());
}

TEST_F(DictationControllerRouting, PasswordFieldFocusedOnlyAtInsertionKeepsTheWordsOut)
{
    // No password field at the press or when processing starts; one has the focus when the
    // result is inserted.
    host->passwordFieldAnswers = {false, false};
    host->passwordField = true;
    process(QStringLiteral("Hello there"));
    // The insertion waits for the focused field's look-up, which may still be running.
    finishWork();

    EXPECT_EQ(routes, QStringList {QStringLiteral("dictation")});
    EXPECT_TRUE(inserter->log.isEmpty());
    ASSERT_TRUE(controller->toPlace());
    EXPECT_EQ(controller->toPlace()->reason, Placement::Reason::passwordField);
    EXPECT_TRUE(history->load().isEmpty());
    EXPECT_TRUE(sampleSink->samples.isEmpty());
}

TEST_F(DictationControllerRouting, TheRecogniserDoesNotWaitForThePasswordQuestion)
{
    // The question goes to the focused application over accessibility and takes it a while:
    // the speech is already being recognised when it is asked, and is still kept from the
    // formatter when the answer is yes.
    QList<int> recognitionsWhenAsked;
    host->onPasswordQuestion = [&] { recognitionsWhenAsked.append(transcriber->calls); };
    // The focus moves into a password field after the press (its question is the first).
    host->passwordFieldAnswers = {false};
    host->passwordField = true;
    process(QStringLiteral("hunter two"));

    ASSERT_GE(recognitionsWhenAsked.size(), 2);
    EXPECT_EQ(recognitionsWhenAsked.at(1), 1);
    EXPECT_EQ(routes, QStringList {QStringLiteral("password")});
    EXPECT_EQ(formatter->calls, 0);
}

TEST_F(DictationControllerRouting, NoteOfAnEarlierLostPieceIsCleared)
{
    // A long dictation, cut in its pause, whose first piece the recogniser fails on twice.
    std::vector<float> recording = FakeRecorder::speechLike(6.5);
    for (const std::vector<float> &more :
         {FakeRecorder::silence(1.0), FakeRecorder::speechLike(1.0)})
        recording.insert(recording.end(), more.begin(), more.end());
    transcriber->answer = [](const std::vector<float> &samples) -> QString {
        if (samples.size() >= std::size_t(6 * FakeRecorder::sampleRate))
            throw TranscriberError::audioFile(QStringLiteral("broken"));
        return QStringLiteral("rest of it");
    };
    speak(DictationMode::autoDetect, recording, 8.5);
    finishWork();
    ASSERT_TRUE(controller->lastRecord());
    ASSERT_EQ(controller->lastRecord()->note,
              QStringLiteral("Part of this dictation couldn't be recognized."));

    // With nothing lost the note of the earlier dictation is gone.
    process(QStringLiteral("and the end"));
    finishWork();
    ASSERT_TRUE(controller->lastRecord());
    EXPECT_EQ(controller->lastRecord()->transcript, QStringLiteral("and the end"));
    EXPECT_FALSE(controller->lastRecord()->note);
}

TEST_F(DictationControllerRouting, EveryFailureEndsInItsStateAndMessage)
{
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        const char *state;
        QStringList copies; // where the user's words went
    };
    const Case cases[] = {
        {"empty transcript",
         [&] { transcriber->script.push_back(TranscriberError::emptyTranscript()); },
         nullptr,
         {}},
        {"model still loading",
         [&] { transcriber->script.push_back(TranscriberError::modelStillLoading()); },
         nullptr,
         {}},
        {"broken destination lookup after the words were heard",
         [&] {
             transcriber->script.push_back(QStringLiteral("Make it shorter"));
             frontmost->onLookup
                 = [] { throw FakeFailure(QStringLiteral("The focus could not be read.")); };
         },
         "error(\"The focus could not be read.\")",
         {QStringLiteral("Make it shorter")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        inserter->copies.clear();
        transcriber->script.clear();
        frontmost->onLookup = nullptr;
        c.arrange();
        std::optional<QString> expected;
        if (!c.state) {
            try {
                std::rethrow_exception(std::make_exception_ptr(
                    std::get<TranscriberError>(transcriber->script.front())));
            } catch (const TranscriberError &error) {
                expected = QStringLiteral("error(\"%1\")").arg(error.description());
            }
        } else {
            expected = QString::fromUtf8(c.state);
        }
        speak();
        finishWork();
        EXPECT_EQ(state(), *expected);
        EXPECT_EQ(inserter->copies, c.copies);
    }
}

TEST_F(DictationControllerRouting, CancellationEndsSilently)
{
    transcriber->delaySeconds = 1.0;
    transcriber->script.push_back(TranscriberError::emptyTranscript());
    recorder->recordings = {FakeRecorder::speechLike(1.0)};
    send(HotkeyEvent::pressed(DictationMode::autoDetect));
    advance(1.0);
    send(HotkeyEvent::released(DictationMode::autoDetect));
    // Escape while the words are recognised.
    send(HotkeyEvent::escape());
    advance(1.0);
    finishWork();
    EXPECT_EQ(stateLog(), (QStringList {"recording(auto)", "transcribing(auto)", "idle"}));
    EXPECT_EQ(transcriber->cancelledCalls, 1);
}

// A press that only tests the key (setup's key page) and hears nothing is no failed dictation.
TEST_F(DictationControllerRouting, SilenceWhileTheKeyIsTestedEndsQuietly)
{
    host->testsKey = true;
    speak(DictationMode::autoDetect, FakeRecorder::silence(1.0));
    finishWork();
    EXPECT_EQ(state(), "idle");
    process(QStringLiteral("[BLANK_AUDIO]"));
    EXPECT_EQ(state(), "idle");
    EXPECT_TRUE(inserter->copies.isEmpty());
}
