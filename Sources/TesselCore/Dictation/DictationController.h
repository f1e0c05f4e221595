#pragma once

// The one object that turns talk-key events into finished dictations. It lives on the main
// thread for the life of the process; the application model creates it, feeds it every hotkey
// event through `handle` and shows its four observable properties. It reaches the rest of the
// system only through the collaborator interfaces (Interfaces/, Transcriber, Formatter), among
// them the host it asks before it listens or types, and tells it of what it wants by signals, so
// it runs headless with test doubles.
//
// Its definitions are split by concern:
//   DictationController.cpp            fields, construction, the change rule, waitForWork
//   DictationControllerStart.cpp       a key press: its checks, the microphone, the look-ups
//   DictationControllerLifecycle.cpp   hotkey events, recording, caps, hands-free, queued press
//   DictationControllerInsertion.cpp   inserting a result, clipboard placement, paste again
//   DictationControllerRouting.cpp     a recording from the speech check to command routing
//   DictationControllerProcessing.cpp  processing a recording, formatting, speculation
//   DictationControllerCommands.cpp    voice commands, selection rewriting, the result editor
//   DictationControllerQuit.cpp        a dictation under way when Parlo quits

#include "Dictation/DictationState.h"
#include "DictationMode.h"
#include "DictationRecord.h"
#include "FormatResult.h"
#include "Formatting/FormatRequest.h"
#include "Insertion/Destination.h"
#include "Insertion/InsertionPlan.h"
#include "Insertion/InsertionPlanner.h"
#include "Insertion/ResultEditing.h"
#include "Interfaces/DictationHost.h"
#include "Interfaces/EditWatcher.h"
#include "Interfaces/FrontmostAppProvider.h"
#include "Interfaces/HotkeyProvider.h"
#include "Interfaces/MicrophoneLevel.h"
#include "Interfaces/Recorder.h"
#include "Interfaces/SampleSink.h"
#include "Interfaces/SoundMuter.h"
#include "Interfaces/Speaker.h"
#include "Interfaces/TextInserter.h"
#include "Snippet.h"
#include "Support/Async.h"
#include "TesselSettings.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QUuid>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CorrectionStore;
class Formatter;
class HistoryStore;
class IncrementalTranscription;
class Transcriber;

// The bounds and waits the controller keeps to, in seconds on its clock.
struct DictationLimits
{
    double maximumRecordingSeconds = 120;
    double maximumHandsFreeSeconds = 300;
    double handsFreeSilenceSeconds = 30;
    double undoWindowSeconds = 120;
    double cardEditWindowSeconds = 300;
    double incrementalPollSeconds = 0.2;
    // How long a finished recording waits for the look-up of its press's window before it
    // goes on without it (the window system may take seconds to answer on a busy machine).
    double targetWaitSeconds = 3;
    // How long a quick tap waits for the second tap of a double tap.
    double tapWaitSeconds = 0.55;
    // A field read soon after the last result went into its application that does not show it
    // yet (a busy application shows a paste late) is read again, 0.1 s apart, within this time:
    // a read that cannot tell must not hold the next text up for more than a moment.
    double staleReadSeconds = 0.4;
    bool warmsUpAtKeyPress = true;
    // In place of the deadline that grows with the transcript's length.
    std::optional<double> formattingDeadline;
};

class DictationController : public QObject
{
    Q_OBJECT

public:
    // A talk-key press made while busy, with its recording already running in the background.
    struct QueuedPress
    {
        DictationMode mode = DictationMode::autoDetect;
        double pressedAt = 0; // Clock::now() of the press
        bool released = false; // the key already went up
        bool handsFree = false; // the press turned into hands-free listening
        bool tapped = false; // a quick tap whose second tap is awaited
        std::optional<QString> microphoneStopped; // its background recording ended, and why
    };

    // What was last inserted and where; read by paste-again, undo, edit and replace.
    struct LastInsertion
    {
        InsertionPlan plan; // as inserted, fitted to the cursor
        InsertionPlan original; // before fitting
        std::optional<QString> app; // the application it went into
        double at = 0; // Clock::now() of the insertion
        std::optional<QString> before; // the text that stood before the cursor
    };

    // Where the keys went at a press, looked up beside the recording.
    struct PressTarget
    {
        std::optional<QString> app;
        std::optional<quint64> window;
        bool passwordField = false;
    };

    // Formatting started early from an eager transcript. `task` is started at once and may be
    // awaited later (with Async::wait); `cancel` stops it.
    struct Speculation
    {
        QString transcript;
        DictationMode mode = DictationMode::autoDetect;
        CancelSource source;
        QFuture<FormatResult> task;

        void cancel() { source.cancel(); }
    };

    // What the controller works with, given at construction. The recorder, inserter,
    // frontmost-application provider and history are required; the others may be null (nothing
    // recognised or formatted, no corrections, nothing spoken or muted, no samples, no edit
    // watched). Without a host the controller asks one that allows everything.
    struct Collaborators
    {
        std::shared_ptr<Recorder> recorder;
        std::shared_ptr<Transcriber> transcriber;
        std::shared_ptr<Formatter> formatter;
        std::shared_ptr<TextInserter> inserter;
        std::shared_ptr<FrontmostAppProvider> frontmostApp;
        std::shared_ptr<HistoryStore> history;
        std::shared_ptr<CorrectionStore> corrections;
        std::shared_ptr<DictationHost> host;
        std::shared_ptr<Speaker> speaker;
        std::shared_ptr<SoundMuter> muter;
        std::shared_ptr<SampleSink> samples;
        std::shared_ptr<EditWatcher> editWatcher;
    };

    using Limits = DictationLimits;

    // The clock times every wait (a VirtualClock in tests).
    DictationController(TesselSettings settings, Collaborators collaborators,
                        std::shared_ptr<Clock> clock = Clock::real(), Limits limits = {},
                        QObject *parent = nullptr);
    ~DictationController() override;

    // --- Observable properties (each change is announced by its signal) ---
    const DictationState &state() const { return m_state; }
    const std::optional<DictationRecord> &lastRecord() const { return m_lastRecord; }
    bool isHandsFree() const { return m_isHandsFree; }
    const std::optional<Placement> &toPlace() const { return m_toPlace; }

    // --- Read-only views ---
    // A press is queued: the owner lets the event tap capture Escape so it can be dropped.
    bool hasQueuedPress() const { return m_queued.has_value(); }
    MicrophoneLevel &meter() { return *m_meter; }
    float level() const { return m_meter->value(); }
    const std::optional<QString> &lastEditable() const { return m_lastEditable; }
    bool lastResultIsEditable() const;
    // The window the dictation under way is meant for: the one that had the keys at its press,
    // once the look-up of it answered; none while unknown.
    const std::optional<quint64> &targetWindow() const { return m_targetWindow; }
    // The press's look-up of its window has not answered yet.
    bool lookingUpTarget() const { return m_targetWatch.isRunning(); }
    bool canReplaceLastInPlace() const;

    const Limits &limits() const { return m_limits; }

    // --- Operations (main thread) ---
    // The single entry for hotkey events; never fails.
    void handle(const HotkeyEvent &event);
    // Inserts the last result again at the current cursor.
    void pasteLastAgain();
    // A `result` or `error` state returns to `idle`.
    void dismiss();
    // Waits until the pipeline task running now, if any, has ended; never fails.
    QCoro::Task<> waitForWork();
    // Replaces the last result with the editor's text, in place when it still can be.
    QCoro::Task<> replaceLastResult(QString with);
    // The result card was closed.
    void placementDone();
    // Parlo is quitting. A dictation whose words are known but not yet in place (being
    // formatted, or waiting to be confirmed) is kept as it stands: its record, with the words as
    // plain text and keptAtQuitNote, goes to the history, and its words to the clipboard where a
    // clipboard manager keeps them after Parlo ends; its work ends. Gives the record kept; nothing
    // when no such dictation was under way.
    std::optional<DictationRecord> keepAtQuit();
    // The record keepAtQuit would keep now, without its note and with nothing changed; nothing
    // when no dictation's words wait to be put in place.
    std::optional<DictationRecord> keptRecord() const;
    // Parlo is quitting. A recording ends as if the key went up, and the dictation under way gets
    // `seconds` (on the clock) to be recognised (and typed, when it was already being typed);
    // then what is under way is kept as keepAtQuit keeps it. A recording not yet recognised by then
    // is kept as a record without words and with unrecognisedAtQuitNote; its audio is written
    // nowhere. Gives the record kept.
    QCoro::Task<std::optional<DictationRecord>> finishAtQuit(double seconds);
    // A dictation still heard, recognised or being typed: what finishAtQuit waits for.
    bool dictationOnItsWay() const;
    // Sets a state directly, for rendering snapshots of the panels.
    void previewState(DictationState state);

    // The note of a result whose formatting failed and was inserted as plain text.
    static QString unavailableNote(std::exception_ptr failure);
    // The note of a result the formatter gave up on (its status `fellBack`) for this problem:
    // the LaTeX sentence only where a formula failed KaTeX, otherwise that the model's answer
    // could not be used.
    static QString fellBackNote(const std::optional<QString> &problem);
    static QString latexInvalidNote();
    // Why a command on the selection typed nothing where the selection cannot be read.
    static QString unreadSelectionNote();
    // The notes that report a command carried out as asked ("Removed your last dictation."),
    // which the card shows as information rather than as a warning.
    static QString removedNote();
    // The note of a dictation kept by keepAtQuit.
    static QString keptAtQuitNote();
    // The note of a recording that quitting cut off before it was recognised.
    static QString unrecognisedAtQuitNote();
    static QString editedNote();
    static bool isInformationalNote(const QString &note);
    // Runs `operation` against `seconds`; a miss fails with LLMError::timedOut(seconds).
    static QCoro::Task<FormatResult>
    within(double seconds, std::function<QCoro::Task<FormatResult>(CancelToken)> operation,
           CancelToken cancel = {}, std::shared_ptr<Clock> clock = Clock::real());

    // Shared by every controller of the process.
    static const QString &microphoneDeniedNote();
    static const QString &passwordFieldNote();

    // --- What the owner replaces (main thread) ---
    // The settings it works with; the owner hands in every change.
    const TesselSettings &settings() const { return m_settings; }
    void setSettings(TesselSettings settings) { m_settings = std::move(settings); }
    // The recogniser and the formatter, replaced when the owner builds new ones.
    const std::shared_ptr<Transcriber> &transcriber() const { return m_transcriber; }
    void setTranscriber(std::shared_ptr<Transcriber> transcriber)
    {
        m_transcriber = std::move(transcriber);
    }
    const std::shared_ptr<Formatter> &formatter() const { return m_formatter; }
    void setFormatter(std::shared_ptr<Formatter> formatter) { m_formatter = std::move(formatter); }

    // Not owned: the editor's owner clears it before the editor goes away.
    ResultEditing *resultEditor = nullptr;

    // Fixed collaborators.
    const std::shared_ptr<Recorder> &recorder() const { return m_recorder; }
    const std::shared_ptr<TextInserter> &inserter() const { return m_inserter; }
    const std::shared_ptr<FrontmostAppProvider> &frontmostApp() const { return m_frontmostApp; }
    const std::shared_ptr<HistoryStore> &history() const { return m_history; }
    const std::shared_ptr<Clock> &clock() const { return m_clock; }
    const std::shared_ptr<CorrectionStore> &corrections() const { return m_corrections; }
    // What the controller asks before it listens or types; never null.
    const std::shared_ptr<DictationHost> &host() const { return m_host; }
    const std::shared_ptr<Speaker> &speaker() const { return m_speaker; }
    const std::shared_ptr<SoundMuter> &muter() const { return m_muter; }
    const std::shared_ptr<SampleSink> &samples() const { return m_samples; }
    const std::shared_ptr<EditWatcher> &editWatcher() const { return m_editWatcher; }

signals:
    void stateChanged(const DictationState &state);
    void lastRecordChanged(const std::optional<DictationRecord> &record);
    void isHandsFreeChanged(bool isHandsFree);
    void toPlaceChanged(const std::optional<Placement> &placement);
    // The edit-last key was pressed while nothing runs: the result editor is wanted.
    void editLastWanted();
    // A press was refused because dictation needs an account: the sign-in is wanted.
    void signInWanted();
    // The user changed an inserted result in its field: the text as inserted, then as left.
    void editedInPlace(const QString &inserted, const QString &now);
    // Processing handed recognised words on to `to`: "password", "editor", "snippet",
    // "dictation", "solveRefused", "selection", "selectionUnread", "readBack", "useMyWords",
    // "undoLast", "editLast" or "editRefused".
    void routedTo(const QString &to);

private:
    // Observable setters: announce, then (for the state) run the change rule.
    void setState(DictationState state);
    void setLastRecord(std::optional<DictationRecord> record);
    void setHandsFree(bool on);
    void setToPlace(std::optional<Placement> placement);

    // --- A key press (DictationControllerStart.cpp) ---
    // Starts the microphone and the recording, then the look-ups beside it.
    void startRecording(DictationMode mode, std::optional<double> alreadyRecordingSince,
                        bool keepingPlacement);
    // The checks of a key press that need no window system (the microphone, sign-in, the speech
    // model); on a refusal shows why and gives true.
    bool refusedToStart(std::optional<double> alreadyRecordingSince);
    // Shows why a press was refused; a recording it already started stops.
    void refuseStarted(const QString &message, bool microphoneRuns);
    // Looks up the application, window and password field of the press off the main thread.
    void lookUpTargetWhileRecording();
    // The look-up answered: a blocked application or a password field refuses the dictation,
    // otherwise the destination facts are looked up.
    void targetFound(const PressTarget &target);
    // Waits for the press's look-up, at most targetWaitSeconds; never fails but with Cancelled.
    QCoro::Task<> awaitTarget(CancelToken cancel);
    // Starts the lookup of the destination facts, which runs beside the recording.
    void lookUpDestinationWhileRecording();

    // --- Recording lifecycle (DictationControllerLifecycle.cpp) ---
    // The queued-press rules; true when the event was consumed.
    bool handleQueued(const HotkeyEvent &event);
    void finishRecording(DictationMode mode);
    void dropRecording();
    // Stops the recorder and everything that watches the recording; the state stays.
    void stopListening();
    // The recorder's capture ended by itself: the recording ends with what was heard, which is
    // kept but not typed as if it were all that was said.
    void microphoneFailed(const QString &reason);
    void queuePress(DictationMode mode);
    // Mutes the speakers as the settings ask and starts the recorder; on failure the speakers
    // come back and the failure is returned.
    std::exception_ptr startMicrophone();
    void dropQueued();
    void resumeQueued();
    void startTapWait();
    void turnHandsFreeOn();
    void scheduleRecordingCap(double after);
    void watchHandsFreeSilence();
    void startIncremental();
    void stopIncremental();
    void takeEditInBackground();
    // Escape in `transcribing` or `formatting`.
    void cancelProcessing();
    // Return in `confirming`: inserts the waiting record as confirmed, when the window it was
    // meant for still has the keys; otherwise keeps it on the clipboard.
    void confirmWaiting();

    // --- The wait for Return (DictationControllerConfirmation.cpp) ---
    // An equation waits in `confirming` until Return or Escape, a press, the user typing on,
    // another window taking the keys or the wait's bound.
    void waitForConfirmation(DictationRecord record);
    // Ends the wait without inserting: the equation goes to the clipboard and the history, and
    // the card and the record say why (`why` first, then where it is).
    void keepWaiting(const QString &why);
    // The application and window the dictation was meant for still have the keys.
    bool targetHasTheKeys() const;
    // A key that types, or a Return that reached another window, while the equation waits.
    void typedOnWhileWaiting();

    // --- Quitting (DictationControllerQuit.cpp) ---
    // Ends at the next announced state.
    QCoro::Task<> nextStateChange(CancelToken cancel);
    DictationRecord keepUnrecognisedAtQuit();
    // Ends the dictation's work and keeps `record` in the history (its words on the clipboard
    // too when `copyWords`); the state returns to idle.
    void keepAsQuitEnds(const DictationRecord &record, bool copyWords);

    // --- Insertion (DictationControllerInsertion.cpp) ---
    QCoro::Task<> insert(DictationRecord record, bool wasConfirmed);
    // What decides, just before inserting, whether the result may be typed.
    struct InsertionChecks
    {
        bool allowedToType = false;
        bool passwordField = false; // focused now, or the result was spoken for one
        bool appChanged = false;
        bool microphoneStopped = false; // part of what was said is missing
        bool insertable = false;
    };
    // A confirmed equation goes only into the window it was confirmed in.
    InsertionChecks checkInsertable(bool wasConfirmed);
    // Puts the result on the clipboard; when it could not be typed, the record, the card and
    // the returned reason say why.
    std::optional<Placement::Reason> placeOnClipboard(DictationRecord &record,
                                                      const InsertionChecks &checks);
    // The result could not be typed: its words go to the clipboard and the error shows.
    void insertionFailed(const DictationRecord &record, const std::exception_ptr &failure);
    // The paste never reached the application: the words wait on the clipboard.
    Placement::Reason pasteNotTaken(DictationRecord &record);
    // Only the steps before `first` went in: the steps from `first` up to `end` wait on the
    // clipboard, and the note says what it holds. Gives that sentence.
    QString partlyInserted(DictationRecord &record, const InsertionPlan &plan, qsizetype first,
                           qsizetype end);
    static QString partNote(const QString &missing);
    // The notes of how the recording stopped, and its times after the key release.
    void noteRecordingEnd(DictationRecord &record, bool wasConfirmed);
    // Keeps the result (history, samples, last result) unless it was for a password field,
    // shows it and clears what was pending for it. `part`: the sentence of the note that says
    // which part of it is on the clipboard, where only part went in.
    void finishInsertion(const DictationRecord &record, std::optional<Placement::Reason> placed,
                         bool passwordField, std::optional<QString> part = std::nullopt);
    void target(const Destination &destination);
    // The frontmost application's destination facts, looked up off the main thread; only the
    // application when the lookup fails.
    QCoro::Task<Destination> lookUpDestination(CancelToken cancel);
    void clearPending();
    // One paste of the record's output, restoring the clipboard.
    static InsertionPlan defaultPlan(const DictationRecord &record);
    static QString placementNote(Placement::Reason reason);
    // The note of a result whose words a later dictation replaced on the clipboard.
    static QString replacedOnClipboardNote();

    // A press that heard no speech: an error, or quietly idle while the key is being tested.
    void heardNothing();

    // --- Processing (DictationControllerProcessing.cpp) ---
    QCoro::Task<> process(std::vector<float> samples, DictationMode mode,
                          std::shared_ptr<IncrementalTranscription> pieces, CancelToken cancel);
    // Where recognised words go: a password field, the open result editor, a spoken command, a
    // snippet, or on to formatting.
    QCoro::Task<> routeTranscript(QString transcript, DictationMode mode, bool forPasswordField,
                                  double transcribeSeconds, CancelToken cancel);
    // The commands on the selection and read-back; true when one took the words or the
    // controller went away meanwhile.
    QCoro::Task<bool> routedToSelection(QString transcript, double transcribeSeconds,
                                        CancelToken cancel);
    // A command on the selection where the selection cannot be read: refused with
    // unreadSelectionNote, nothing typed; true when refused.
    bool refusedUnreadSelection(const Destination &destination);
    // The commands on the last result (use my words, undo, edit); true when one took the words.
    QCoro::Task<bool> routedToLastResult(QString transcript, double transcribeSeconds,
                                         CancelToken cancel);
    // The second half: formatting (or plain prose), styling, planning, the record and insertion.
    QCoro::Task<> processTranscript(QString transcript, DictationMode mode,
                                    double transcribeSeconds, CancelToken cancel);
    QCoro::Task<> insertSnippet(Snippet snippet, QString transcript, DictationMode mode,
                                double transcribeSeconds, CancelToken cancel);
    // The lookup's destination, or one holding only `targetApp` when no lookup runs.
    QCoro::Task<Destination> awaitDestination(CancelToken cancel);
    // Formats the final transcript: the matching speculation, or a new request, under the
    // formatting deadline.
    QCoro::Task<FormatResult> formatTranscript(QString transcript, DictationMode mode,
                                               CancelToken cancel);
    double formattingDeadline(const QString &transcript) const;
    void speculate(const QString &transcript, DictationMode mode);
    FormatRequest formatRequest(const QString &transcript, DictationMode mode) const;

    // --- Voice commands and edits (DictationControllerCommands.cpp) ---
    QCoro::Task<> undoLastInsertion(QString transcript, double transcribeSeconds,
                                    CancelToken cancel);
    QCoro::Task<> putBackSpokenWords(double transcribeSeconds, QString command, CancelToken cancel);
    QCoro::Task<> editLastInsertion(DictationRecord previous, QString instruction,
                                    double transcribeSeconds, CancelToken cancel);
    QCoro::Task<> readBack(QString transcript, double transcribeSeconds, CancelToken cancel);
    QCoro::Task<> rewriteSelection(QString selected, QString instruction, double transcribeSeconds,
                                   CancelToken cancel);
    QCoro::Task<> editInCard(ResultEditing *editor, QString instruction, CancelToken cancel);
    // Undoes the last insertion in its application and waits for the undo to land. On a switched
    // application or a refusal shows the error (the refusal between the two texts) and gives false.
    QCoro::Task<bool> takeOutLastInsertion(QString refusedBefore, QString refusedAfter);
    // Formats a command's request; on failure shows `failed` + the reason + `unchanged` and
    // gives nothing. Cancellation, or the controller gone meanwhile, ends it with Cancelled.
    QCoro::Task<std::optional<FormatResult>>
    formatForCommand(FormatRequest request, QString failed, QString unchanged, CancelToken cancel);
    // A last insertion exists, made at most `seconds` ago into `app` (both none counts as equal).
    bool lastInsertionIsRecent(double seconds, const std::optional<QString> &app) const;

    // --- Fields, in the order of the description ---
    DictationState m_state;
    std::optional<QueuedPress> m_queued;
    Job m_queuedCap;
    Job m_tapWait;
    MicrophoneLevel *m_meter; // child of this object
    std::optional<DictationRecord> m_lastRecord;
    TesselSettings m_settings;
    std::shared_ptr<Formatter> m_formatter;
    std::shared_ptr<Transcriber> m_transcriber;
    const std::shared_ptr<Recorder> m_recorder;
    const std::shared_ptr<TextInserter> m_inserter;
    const std::shared_ptr<FrontmostAppProvider> m_frontmostApp;
    const std::shared_ptr<HistoryStore> m_history;
    std::shared_ptr<CorrectionStore> m_corrections;
    std::shared_ptr<DictationHost> m_host;
    std::shared_ptr<Speaker> m_speaker;
    std::shared_ptr<SoundMuter> m_muter;
    std::shared_ptr<SampleSink> m_samples;
    std::shared_ptr<EditWatcher> m_editWatcher;
    Job m_work;
    std::optional<QString> m_targetApp;
    std::optional<quint64> m_targetWindow; // the window that had the keys at the press
    std::optional<QFuture<PressTarget>> m_targetLookup;
    Job m_targetWatch; // takes the look-up's answer
    Job m_confirmWait;
    std::optional<QFuture<Destination>> m_destinationLookup;
    InsertionPlanner m_planner;
    double m_pressedAt;
    double m_releasedAt;
    std::optional<double> m_lastAudioSeconds;
    bool m_isHandsFree = false;
    std::shared_ptr<IncrementalTranscription> m_incremental;
    std::optional<QString> m_lostSpeechNote;
    Job m_incrementalPoll;
    Job m_recordingCap;
    std::optional<InsertionPlan> m_pendingPlan;
    std::optional<QString> m_pendingBefore;
    bool m_pendingKeepsCase = false;
    std::optional<bool> m_pendingTakesText;
    std::optional<Placement> m_toPlace;
    // The last result left on the clipboard with a note saying so, while it is still there.
    struct OnClipboard
    {
        QUuid id;
        QString note; // its whole note
        QString placement; // the sentence of it that says where the words are
    };
    std::optional<OnClipboard> m_onClipboard;
    // Puts words on the clipboard (those of the result `id`, if any); the note of the result
    // they replace there says so.
    void copyResult(const QString &text, const QUuid &id = {});
    std::optional<QString> m_lastResultLatex;
    std::optional<QString> m_lastEditable;
    std::optional<QString> m_pendingEditable;
    std::optional<LastInsertion> m_lastInsertion;
    QUuid m_recordingID;
    std::optional<double> m_stoppedAtLimit;
    Job m_silenceWatch;
    bool m_stoppedForSilence = false;
    // The current recording's capture ended by itself, with the recorder's reason.
    std::optional<QString> m_microphoneStopped;
    std::optional<Speculation> m_speculation;
    // The transcript being formatted, while the state is `formatting` (setState clears it).
    struct Formatting
    {
        QString transcript;
        DictationMode mode = DictationMode::autoDetect;
        double transcribeSeconds = 0;
        double startedAt = 0; // Clock::now()
    };
    std::optional<Formatting> m_formatting;

    const std::shared_ptr<Clock> m_clock;
    const Limits m_limits;

    // Set the first time a key press passes its checks: the word list and the name tagger are
    // warmed up once per process.
    static inline bool s_contextPrepared = false;

    // Insertion and routing
    // The result about to be inserted was spoken for a password field: it only goes to the
    // clipboard and is kept out of the history and the samples.
    bool m_pendingSecure = false;
    // The user-facing sentence of a failure.
    static QString describeFailure(const std::exception_ptr &failure);
    // A record of this dictation as it stands: id, date, application, words and times so far.
    DictationRecord recordSoFar(DictationMode mode, const QString &transcript,
                                double transcribeSeconds) const;
};
