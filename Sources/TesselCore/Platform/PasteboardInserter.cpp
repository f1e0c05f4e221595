#include "PasteboardInserter.h"

#include "Support/Deadline.h"

#include <QClipboard>
#include <QScopeGuard>

QString PasteboardInserter::UndoRefused::description() const
{
    return QStringLiteral("Undo isn't sent to a terminal, because Ctrl+Z would stop the program "
                          "running in it.");
}

PasteboardInserter::PasteboardInserter(QClipboard *pasteboard, quint64 restoreDelayMilliseconds,
                                       KeystrokeTyper typer, Collaborators collaborators)
    : m_pasteboard(pasteboard), m_restoreDelaySeconds(double(restoreDelayMilliseconds) / 1000.0),
      m_typer(std::move(typer)), m_collaborators(std::move(collaborators))
{
    if (!m_collaborators.clock)
        m_collaborators.clock = Clock::real();
    if (!m_collaborators.renderImage)
        m_collaborators.renderImage = [](QString latex, bool display, CancelToken cancel) {
            return MathImageRenderer::shared().render(std::move(latex), display, 15, 2,
                                                      std::move(cancel));
        };
}

PasteboardInserter::~PasteboardInserter() = default;

const QStringList &PasteboardInserter::terminalIds()
{
    static const QStringList ids {
        QStringLiteral("org.gnome.Terminal"),
        QStringLiteral("org.gnome.Console"),
        QStringLiteral("org.kde.konsole"),
        QStringLiteral("konsole"),
        QStringLiteral("xterm"),
        QStringLiteral("kitty"),
        QStringLiteral("Alacritty"),
        QStringLiteral("foot"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("com.gexperts.Tilix"),
        QStringLiteral("terminator"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("com.mitchellh.ghostty"),
    };
    return ids;
}

bool PasteboardInserter::isTerminal(const QString &applicationId)
{
    QString id = applicationId.trimmed();
    if (id.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive))
        id.chop(8);
    return terminalIds().contains(id, Qt::CaseInsensitive);
}

bool PasteboardInserter::frontmostIsTerminal() const
{
    if (!m_collaborators.frontmostApplication)
        return false;
    const std::optional<QString> id = m_collaborators.frontmostApplication();
    return id && isTerminal(*id);
}

QCoro::Task<> PasteboardInserter::insert(InsertionPlan plan, CancelToken cancel)
{
    restorePendingNow();
    ClipboardSnapshot saved = ClipboardSnapshot::take(m_pasteboard->mimeData());
    m_expected = {nullptr, saved.fingerprint(), nullptr};
    // However the plan ends (done, cancelled, failed), the user's clipboard is due back.
    const auto restore = qScopeGuard([this, &saved, restores = plan.restoresClipboard] {
        if (restores)
            scheduleRestore(std::move(saved), m_writes);
    });
    co_await perform(plan, std::move(cancel));
}

QCoro::Task<> PasteboardInserter::perform(const InsertionPlan &plan, CancelToken cancel)
{
    const auto &clock = m_collaborators.clock;
    for (qsizetype i = 0; i < plan.steps.size(); ++i) {
        cancel.check();
        const bool last = i + 1 == plan.steps.size();
        const InsertionStep &step = plan.steps[i];
        if (const auto *paste = step.as<InsertionStep::Paste>()) {
            QMimeData text;
            text.setText(paste->text);
            write(text);
            postPaste();
            if (!last) {
                co_await Async::sleep(pasteGapSeconds, cancel, clock);
                cancel.check();
            }
        } else if (const auto *keys = step.as<InsertionStep::Keys>()) {
            co_await m_typer.type(keys->actions, cancel);
        } else if (const auto *image = step.as<InsertionStep::PasteImage>()) {
            co_await pasteImage(image->latex, image->display, cancel);
            if (!last) {
                co_await Async::sleep(imageGapSeconds, cancel, clock);
                cancel.check();
            }
        }
    }
}

QCoro::Task<> PasteboardInserter::pasteImage(QString latex, bool display, CancelToken cancel)
{
    clear();
    std::unique_ptr<QMimeData> item;
    try {
        const RenderImage render = m_collaborators.renderImage;
        const MathImageRenderer::Image image = co_await Deadline::within(
            imageLimitSeconds,
            [render, latex, display](CancelToken token) { return render(latex, display, token); },
            cancel, m_collaborators.clock);
        item = MathImageRenderer::pasteboardItem(image, latex);
    } catch (const Cancelled &) {
        if (cancel.isCancelled())
            throw; // the plan itself was cancelled: nothing more is pasted
    } catch (...) {
        // A failed or slow render falls back to the LaTeX as text.
    }
    cancel.check();
    if (!item) {
        item = std::make_unique<QMimeData>();
        const QString fence = display ? QStringLiteral("$$") : QStringLiteral("$");
        item->setText(fence + latex + fence);
    }
    write(*item);
    postPaste();
}

void PasteboardInserter::write(const QMimeData &data)
{
    auto watched = std::make_unique<WatchedMimeData>();
    for (const QString &format : data.formats())
        watched->setData(format, data.data(format));
    m_expected.fingerprint = ClipboardSnapshot::take(watched.get()).fingerprint();
    m_expected.fetched = watched->fetched();
    watched->fetched()->store(false); // reading our own copy above was no fetch
    m_expected.object = watched.get();
    m_pasteboard->setMimeData(watched.release());
    ++m_writes;
}

void PasteboardInserter::clear()
{
    m_pasteboard->clear();
    m_expected = {nullptr, {}, nullptr};
    ++m_writes;
}

void PasteboardInserter::postPaste()
{
    m_typer.releaseHeldModifiers();
    QList<KeyModifier> modifiers {KeyModifier::command};
    if (frontmostIsTerminal())
        modifiers.append(KeyModifier::shift);
    m_typer.keyboard()->pressLetter(u'v', modifiers);
}

void PasteboardInserter::copy(const QString &text)
{
    m_pasteboard->setText(text);
    ++m_writes;
}

QCoro::Task<> PasteboardInserter::undoLast()
{
    if (frontmostIsTerminal())
        throw UndoRefused();
    m_typer.releaseHeldModifiers();
    m_typer.keyboard()->pressLetter(u'z', {KeyModifier::command});
    co_return;
}

void PasteboardInserter::scheduleRestore(ClipboardSnapshot saved, quint64 change)
{
    m_pendingRestore = PendingRestore {std::move(saved), change};
    const double fetchTimeout = m_collaborators.fetchTimeoutSeconds;
    const double delay = m_restoreDelaySeconds + restoreExtraSeconds;
    m_restoreTask.start([this, fetched = m_expected.fetched, fetchTimeout, delay,
                         clock = m_collaborators.clock](CancelToken token) -> QCoro::Task<> {
        // The target fetches a paste a little after Ctrl+V; the data must still be there then.
        constexpr double poll = 0.01;
        for (double waited = 0; fetched && !fetched->load() && waited < fetchTimeout;
             waited += poll)
            co_await Async::sleep(poll, token, clock);
        co_await Async::sleep(delay, token, clock);
        token.check(); // the inserter is gone or the restore was taken over
        restorePendingNow();
    });
}

void PasteboardInserter::restorePendingNow()
{
    m_restoreTask.cancel();
    if (!m_pendingRestore)
        return;
    const PendingRestore pending = std::move(*m_pendingRestore);
    m_pendingRestore.reset();
    // Somebody wrote to the clipboard after the plan's last write: their contents stay.
    if (m_writes != pending.change || !holdsExpected())
        return;
    if (pending.saved.isEmpty())
        m_pasteboard->clear();
    else
        m_pasteboard->setMimeData(pending.saved.mimeData().release());
    m_expected = {};
    ++m_writes;
}

bool PasteboardInserter::holdsExpected() const
{
    const QMimeData *current = m_pasteboard->mimeData();
    if (m_expected.object && current == m_expected.object.data())
        return true;
    return ClipboardSnapshot::holds(current, m_expected.fingerprint);
}
