#pragma once

// Performs insertion plans through the clipboard and synthetic keys: text and formula images
// are put on the clipboard and pasted with the target's chord (Ctrl+V; in terminals their own,
// see Insertion/Terminals; for Shift+Insert the primary selection is set as well), key steps go
// to the keystroke typer. The user's clipboard (and primary selection) is saved before a plan
// and put back a little after it, once the target has taken the paste (or a time-out passed),
// but only while it still holds what the plan wrote last. A browser reads a paste more than
// once and drops it when the clipboard changes in between, so where the field pasted into can
// be read, the paste is taken only once the field has changed or reported the paste inserted
// (the user may have taken it back before the field was read). Everything runs on the main
// thread; the application builds one with the system clipboard, a restore delay of 250 ms and
// a typer of 20 ms.

#include "Insertion/Terminals.h"
#include "Interfaces/TextInserter.h"
#include "Platform/ClipboardSnapshot.h"
#include "Platform/EditFieldReader.h"
#include "Platform/KeystrokeTyper.h"
#include "Platform/MathImageRenderer.h"
#include "Support/Async.h"
#include "Support/Error.h"

#include <QPointer>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

class QClipboard;

class PasteboardInserter : public TextInserter
{
public:
    // What is known of the focused target now: its application id, window class and whether
    // its focused element is a terminal.
    using FocusTargetLookup = std::function<FocusTarget()>;
    // Renders one formula image; the default asks MathImageClient::shared() at 15 pt, scale 2.
    using RenderImage = std::function<QCoro::Task<MathImageRenderer::Image>(
        QString latex, bool display, CancelToken cancel)>;

    struct Collaborators
    {
        FocusTargetLookup focusTarget;
        std::shared_ptr<Clock> clock = Clock::real();
        RenderImage renderImage;
        // How long the target is given to fetch a paste, from the paste chord: the restore
        // waits that long, and a paste not fetched by then did not arrive. A busy browser may
        // take more than a second.
        double fetchTimeoutSeconds = 3.0;
        // Reads the focused field before a paste and after its fetch, so that a paste counts
        // as taken (and the user's clipboard comes back) only once the field changed. Null:
        // the AT-SPI reader, unless `readsFields` is false, when the fetch alone tells.
        std::shared_ptr<EditFieldReader> fieldReader;
        bool readsFields = true;
    };

    // The refusal of undoLast in a terminal, where Ctrl+Z would suspend the running program.
    class UndoRefused : public TesselError
    {
    public:
        QString description() const override;
    };
    // A paste the target did not take (not fetched in time, or fetched and not shown in its
    // field): a plan stops there rather than write the next step over it.
    class NotTaken : public TesselError
    {
    public:
        QString description() const override;
    };
    // A paste into a terminal whose paste keys are not known: nothing was sent.
    class NoPasteChord : public TesselError
    {
    public:
        QString description() const override;
    };

    PasteboardInserter(QClipboard *pasteboard, quint64 restoreDelayMilliseconds,
                       KeystrokeTyper typer, Collaborators collaborators);
    ~PasteboardInserter() override;
    PasteboardInserter(const PasteboardInserter &) = delete;
    PasteboardInserter &operator=(const PasteboardInserter &) = delete;

    // Fails with Cancelled, NoPasteChord (a terminal whose paste keys are unknown) or the
    // typer's Untypeable at the first step; at a later step with PartlyInserted. A paste that
    // another step follows must have arrived (as pasteTaken tells) before that step: one that
    // did not stops the plan there. A plan that stops early still schedules the restore of the
    // user's clipboard (when the plan restores it at all).
    QCoro::Task<> insert(InsertionPlan plan, CancelToken cancel) override;
    // The clipboard is answered from this thread: waits until the last plan's paste is decided:
    // fetched by the target (at most the fetch time-out from the paste chord) and, where the
    // field pasted into can be read, changed where the paste went (at most `landingSeconds`
    // more, and then changed at all, as by a user's edit of the pasted words); where no field
    // had the focus, once a focused field shows the pasted text. A fetch alone is no delivery:
    // a busy browser may fetch and drop it, and a page without a field fetches it for nothing.
    // Until then the paste stays on the clipboard, for the target's later reads.
    QCoro::Task<bool> pasteTaken(CancelToken cancel) override;
    // Leaves the text on the clipboard; a restore still pending then leaves it alone.
    void copy(const QString &text) override;
    // Sends Ctrl+Z to the frontmost application; throws UndoRefused in a terminal.
    QCoro::Task<> undoLast() override;
    bool canUndoLast() const override;
    // Waits until the last paste is decided (as pasteTaken, at most the fetch time-out and
    // the landing time from the paste), then a moment more for the target to apply it.
    std::function<void()> pasteSettling() const override;
    // On X11 where a clipboard manager owns CLIPBOARD_MANAGER (Qt hands it the clipboard at exit).
    bool clipboardOutlivesApp() const override;

    // True while the user's clipboard waits to be put back.
    bool hasPendingRestore() const { return m_pendingRestore.has_value(); }

    static constexpr double pasteGapSeconds = 0.12;
    static constexpr double imageGapSeconds = 0.4;
    static constexpr double imageLimitSeconds = 3;
    static constexpr double restoreExtraSeconds = 0.12;
    static constexpr double takenPollSeconds = 0.002;
    // How long a target is given to apply a paste it has fetched.
    static constexpr double applySeconds = 0.06;
    // How long a fetched paste is given to show in its field, and how often it is looked for.
    // A busy browser shows a paste to accessibility seconds after it took it.
    static constexpr double landingSeconds = 10.0;
    static constexpr double landingPollSeconds = 0.25;
    // Where the field cannot be read, the fetch is all there is to go by: the paste stays this
    // long after it, past the second read a browser makes up to half a second after its first.
    static constexpr double unreadFieldHoldSeconds = 0.8;
    // Looks for the focused field and its text before a paste, when a look finds none, or
    // (`landingPollSeconds` later) an element off screen.
    static constexpr int beforeReadAttempts = 2;
    // How long a paste waits for the watch of its field's insertions to be in place.
    static constexpr double watchSetUpSeconds = 0.5;

private:
    struct PendingRestore
    {
        ClipboardSnapshot saved;
        quint64 change = 0; // our write count right after the plan's last write
        // A plan that keeps its text on the clipboard where it may not have landed: the user's
        // clipboard comes back only once the target fetched the paste and nothing showed it
        // did not land.
        bool onlyOnceTaken = false;
        std::shared_ptr<std::atomic<bool>> fetched;
    };
    // What the clipboard should hold while a restore waits: the object we set (while it is
    // still ours) or, failing that, the content of our last write (or of the snapshot).
    struct Expected
    {
        QPointer<QMimeData> object;
        ClipboardSnapshot::Fingerprint fingerprint;
        std::shared_ptr<std::atomic<bool>> fetched;
    };

    // The user's primary selection while a Shift+Insert paste borrows it.
    struct BorrowedSelection
    {
        ClipboardSnapshot saved;
        ClipboardSnapshot::Fingerprint written;
    };

    // The field a paste goes into, its text just before, and the text pasted. No field: the
    // window that has the keys answered, but nothing in it had the focus before the paste.
    // What the field reported inserted since before the paste, where it reports that: a paste
    // the user took back at once reads as the text before it, but was reported inserted.
    struct LandingCheck
    {
        std::shared_ptr<const EditFieldReader::Field> field;
        QString before;
        QString pasted;
        std::shared_ptr<const EditFieldReader::Insertions> insertions;
    };
    // Whether a plan's last paste showed in its field, told across threads once decided.
    struct Landing
    {
        std::atomic<bool> decided = false;
        std::atomic<bool> landed = false;
    };

    // Reads the field until the change since before the paste holds the pasted text, or the
    // field reported it inserted (true), it is gone or too long to read (true: the fetch is all
    // there is to go by) or `landingSeconds` pass (false; true when no read in that time
    // answered, or the field changed at all). A read that times out is tried again. Without a
    // field, foundAfter.
    static QCoro::Task<bool> landedWithin(LandingCheck check,
                                          std::shared_ptr<EditFieldReader> reader,
                                          std::shared_ptr<Clock> clock, CancelToken cancel);
    // Where no field had the focus before the paste, a fetch proves nothing: looks for the
    // focused field until one shows the pasted text (true) or `landingSeconds` pass (false).
    static QCoro::Task<bool> foundAfter(LandingCheck check, std::shared_ptr<EditFieldReader> reader,
                                        std::shared_ptr<Clock> clock, CancelToken cancel);

    // Waits until the target has fetched the paste, or `until` (clock seconds): whether it has.
    // No flag: nothing to fetch.
    static QCoro::Task<bool> fetchedBy(std::shared_ptr<std::atomic<bool>> fetched, double until,
                                       std::shared_ptr<Clock> clock, CancelToken cancel);
    // Fetched by the target (by `pastedAt` plus the fetch time-out) and, where its field was
    // read before it, shown there (landedWithin).
    static QCoro::Task<bool> pasteArrived(std::shared_ptr<std::atomic<bool>> fetched,
                                          double pastedAt, std::optional<LandingCheck> check,
                                          Collaborators collaborators, CancelToken cancel);

    QCoro::Task<> perform(const InsertionPlan &plan, CancelToken cancel);
    // False: a paste that another step follows did not arrive.
    QCoro::Task<bool> performStep(const InsertionStep &step, bool last, CancelToken cancel);
    // After a paste that another step follows: whether it arrived, and then the gap.
    QCoro::Task<bool> arrivedThenGap(std::optional<LandingCheck> check, double gap,
                                     CancelToken cancel);
    // Waits, briefly, until the field's insertions are followed.
    QCoro::Task<> watchInPlace(std::shared_ptr<const EditFieldReader::Insertions> insertions,
                               CancelToken cancel);
    QCoro::Task<std::optional<LandingCheck>> readBeforePaste(CancelToken cancel);
    QCoro::Task<> pasteImage(QString latex, bool display, CancelToken cancel);
    void write(const QMimeData &data);
    void clear();
    PasteChord chordNow();
    void postPaste(PasteChord chord);
    void restoreSelection();
    void scheduleRestore(PendingRestore pending);
    // Fetched by the target, and not seen to miss its field.
    static bool taken(const std::shared_ptr<std::atomic<bool>> &fetched,
                      const std::shared_ptr<Landing> &landing);
    void restorePendingNow();
    bool holdsExpected() const;
    FocusTarget focusTarget() const;
    // The focus target of the plan being performed, looked up once per plan.
    const FocusTarget &planTarget();

    QClipboard *m_pasteboard;
    double m_restoreDelaySeconds;
    KeystrokeTyper m_typer;
    Collaborators m_collaborators;
    std::optional<PendingRestore> m_pendingRestore;
    Expected m_expected;
    std::optional<BorrowedSelection> m_selection;
    quint64 m_writes = 0;
    std::optional<FocusTarget> m_planTarget;
    // The last paste chord sent: whether its data was fetched, and when (clock seconds).
    std::shared_ptr<std::atomic<bool>> m_lastPasteFetched;
    double m_lastPasteAt = 0;
    std::optional<LandingCheck> m_landing;
    // The landing of the last plan's paste, where its field could be read.
    std::shared_ptr<Landing> m_landingOutcome;
    Job m_restoreTask;
};
