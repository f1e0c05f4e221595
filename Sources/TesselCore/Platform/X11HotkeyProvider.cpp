#include "X11HotkeyProvider.h"

#include "Platform/X11/X11KeyEvents.h"
#include "Support/Logging.h"

#include <X11/X.h>
#include <X11/keysym.h>

X11HotkeyProvider::X11HotkeyProvider(OwnKeysCheck isOwnKey, QObject *parent)
    : QObject(parent), m_isOwnKey(std::move(isOwnKey))
{
    m_releasePoll.setInterval(releasePollInterval);
    connect(&m_releasePoll, &QTimer::timeout, this, &X11HotkeyProvider::pollRelease);
}

X11HotkeyProvider::~X11HotkeyProvider()
{
    stop();
}

bool X11HotkeyProvider::start(const HotkeyMap &keys)
{
    stop();
    m_rule.start(keys);
    QString failure;
    m_events = X11KeyEvents::open(failure);
    if (!m_events) {
        m_failure = failure;
        report(failure);
        return false;
    }
    m_failure.clear();
    m_events->onKey = [this](const X11KeyEvents::KeyEvent &key) {
        // XTest keys from other programs (accessibility tools) are the user's; ours are not.
        if (key.fromXTest && m_isOwnKey && m_isOwnKey(key.code, key.down, key.readAt))
            return;
        keyEvent(key.code, key.keysym, key.down, key.time);
    };
    m_events->onPointer = [this] { m_rule.pointer(); };
    m_events->onSwallowed = [this](quint32 code) { swallowed(code); };
    updateGrabs();
    return true;
}

void X11HotkeyProvider::stop()
{
    m_releasePoll.stop();
    m_rule.stop();
    m_grabs.clear(); // closing the connection releases them
    m_events.reset();
}

void X11HotkeyProvider::setCapturesEscape(bool on)
{
    if (m_rule.capturesEscape == on)
        return;
    m_rule.capturesEscape = on;
    updateGrabs();
}

void X11HotkeyProvider::setCapturesReturn(bool on)
{
    if (m_rule.capturesReturn == on)
        return;
    m_rule.capturesReturn = on;
    updateGrabs();
}

void X11HotkeyProvider::setReturnWindow(std::optional<quint64> window)
{
    if (m_returnWindow == window)
        return;
    m_returnWindow = window;
    if (m_rule.capturesReturn)
        updateGrabs();
}

void X11HotkeyProvider::endHandsFree()
{
    m_rule.endHandsFree();
}

void X11HotkeyProvider::keyEvent(quint32 code, quint32 keysym, bool down, double time)
{
    const bool capturedReturn = m_rule.capturesReturn;
    deliver(m_rule.key({code, meaningOfKeysym(keysym), down, time}));
    // Given back once up: while the key that our grab took is down, the server's grab of the
    // keyboard lasts, and the key would come back to us.
    if (!down && m_giveBackAtRelease.remove(code) && m_events)
        m_events->giveBack(code);
    // The user went on typing: their next Return must reach their window, not wait for the
    // controller to hear of it.
    if (capturedReturn && !m_rule.capturesReturn)
        updateGrabs();
}

void X11HotkeyProvider::swallowed(quint32 code)
{
    const QList<quint32> returnCodes
        = m_events ? m_events->keycodesOf({XK_Return, XK_KP_Enter}) : QList<quint32> {};
    if (!returnCodes.contains(code))
        return;
    const bool capturedReturn = m_rule.capturesReturn;
    deliver(m_rule.swallowed(code));
    if (capturedReturn && !m_rule.capturesReturn)
        updateGrabs();
}

void X11HotkeyProvider::deliver(const HotkeyRule::Outcome &outcome)
{
    if (outcome.giveBack) {
        qCDebug(lcPlatform) << "A Return our grab took is given back to the window with the keys";
        m_giveBackAtRelease.insert(*outcome.giveBack);
    }
    // Through the event loop, so the receiver never runs inside the reading of the keyboard;
    // posted calls keep their order and are dropped with the provider.
    for (const HotkeyEvent &event : outcome.events) {
        QMetaObject::invokeMethod(
            this,
            [this, event] {
                if (onEvent)
                    onEvent(event);
            },
            Qt::QueuedConnection);
    }
    if (const auto key = outcome.wrongSide) {
        QMetaObject::invokeMethod(
            this,
            [this, key = *key] {
                if (onWrongSide)
                    onWrongSide(key);
            },
            Qt::QueuedConnection);
    }
    updatePoll();
}

void X11HotkeyProvider::updatePoll()
{
    if (!m_rule.heldKey())
        m_releasePoll.stop();
    else if (!m_releasePoll.isActive())
        m_releasePoll.start();
}

void X11HotkeyProvider::pollRelease()
{
    if (!m_events) {
        m_releasePoll.stop();
        return;
    }
    // A key-up already on its way is an event with its own time, not a poll finding.
    m_events->readPending();
    if (m_rule.heldKey()) {
        const auto down = m_events->keysDown();
        deliver(m_rule.releasePoll([&](quint32 code) { return code < down.size() && down[code]; },
                                   m_events->serverNow()));
    }
    updatePoll();
}

void X11HotkeyProvider::updateGrabs()
{
    QHash<Grab, QString> wanted;
    if (m_events) {
        const unsigned controlAlt = ControlMask | m_events->altMask();
        for (const quint32 code : m_events->keycodesOf({XK_v}))
            wanted.insert({code, controlAlt}, QStringLiteral("Ctrl+Alt+V"));
        for (const quint32 code : m_events->keycodesOf({XK_e}))
            wanted.insert({code, controlAlt}, QStringLiteral("Ctrl+Alt+E"));
        if (m_rule.capturesEscape) {
            // Escape pressed while a talk key is held comes with that key's modifier bit.
            QSet<unsigned> masks {0};
            for (const HotkeyKey key : m_rule.keys().keys()) {
                for (const quint32 code : m_events->keycodesOf(keysyms(key)))
                    masks.insert(m_events->modifierMaskOf(code));
            }
            for (const quint32 code : m_events->keycodesOf({XK_Escape})) {
                for (const unsigned mask : masks)
                    wanted.insert({code, mask}, QStringLiteral("Escape"));
            }
        }
        // Only where the dictation was meant to go: typed into another window, Return is the
        // user's and reaches it.
        if (m_rule.capturesReturn) {
            for (const quint32 code : m_events->keycodesOf({XK_Return, XK_KP_Enter}))
                wanted.insert({code, 0, (unsigned long)(m_returnWindow.value_or(0))},
                              QStringLiteral("Return"));
        }
    }
    for (auto grab = m_grabs.begin(); grab != m_grabs.end();) {
        if (wanted.contains(grab.key())) {
            ++grab;
            continue;
        }
        if (m_events)
            m_events->ungrabKey(grab.key().code, grab.key().modifiers, grab.key().window);
        grab = m_grabs.erase(grab);
    }
    for (auto grab = wanted.cbegin(); grab != wanted.cend(); ++grab) {
        if (m_grabs.contains(grab.key()))
            continue;
        // Kept even when refused: the combinations that were taken are released with it. A window
        // that has gone needs no grab: no key goes to it.
        m_grabs.insert(grab.key(), grab.value());
        const X11KeyEvents::Grab taken
            = m_events->grabKey(grab.key().code, grab.key().modifiers, grab.key().window);
        if (taken == X11KeyEvents::Grab::refused)
            report(QStringLiteral("Another program already uses %1, so Parlo cannot take it.")
                       .arg(grab.value()));
    }
}

void X11HotkeyProvider::report(const QString &sentence)
{
    if (m_refusalsReported.contains(sentence))
        return;
    m_refusalsReported.insert(sentence);
    QMetaObject::invokeMethod(
        this,
        [this, sentence] {
            if (onFailure)
                onFailure(sentence);
        },
        Qt::QueuedConnection);
}
