#include "KeystrokeTyper.h"

#include "Support/Text.h"

#include <QScopeGuard>
#include <algorithm>

namespace {

// The code points a grapheme is typed as; CR LF is one line break.
QList<char32_t> codePointsOf(const QString &grapheme)
{
    QList<char32_t> codePoints;
    for (char32_t codePoint : grapheme.toUcs4())
        codePoints.append(codePoint);
    if (codePoints.size() == 2 && codePoints[0] == U'\r' && codePoints[1] == U'\n')
        codePoints.removeFirst();
    return codePoints;
}

QList<KeyModifier> distinct(const QList<KeyModifier> &modifiers)
{
    QList<KeyModifier> result;
    for (KeyModifier modifier : modifiers)
        if (!result.contains(modifier))
            result.append(modifier);
    return result;
}

} // namespace

QString KeystrokeTyper::Untypeable::description() const
{
    return QStringLiteral("No key can type \u201C%1\u201D here, so the text is on the clipboard.")
        .arg(m_character);
}

KeystrokeTyper::KeystrokeTyper(int characterDelayMilliseconds,
                               std::shared_ptr<SyntheticKeyboard> keyboard,
                               FocusedElement focusedElement, std::shared_ptr<Clock> clock)
    : characterDelayMilliseconds(characterDelayMilliseconds), m_keyboard(std::move(keyboard)),
      m_focusedElement(std::move(focusedElement)), m_clock(std::move(clock))
{ }

QCoro::Task<> KeystrokeTyper::type(KeyActions actions, CancelToken cancel) const
{
    cancel.check();
    QList<char32_t> codePoints;
    for (const KeyAction &action : actions)
        if (const auto *text = action.as<KeyAction::Text>())
            for (char32_t codePoint : text->text.toUcs4())
                if (!codePoints.contains(codePoint))
                    codePoints.append(codePoint);
    m_keyboard->beginRun(codePoints);
    const auto endRun = qScopeGuard([keyboard = m_keyboard] { keyboard->endRun(); });

    // The element that had the focus before an action that a focus wait follows: none when
    // nothing was read, a value (which may itself be none) when it was.
    std::optional<std::optional<QString>> remembered;
    for (qsizetype i = 0; i < actions.size(); ++i) {
        if (i + 1 < actions.size() && actions[i + 1].kind() == KeyAction::Kind::awaitFocusChange)
            remembered = m_focusedElement ? m_focusedElement() : std::nullopt;
        const KeyAction &action = actions[i];
        switch (action.kind()) {
        case KeyAction::Kind::text:
            co_await typeText(action.as<KeyAction::Text>()->text, cancel);
            break;
        case KeyAction::Kind::key: {
            const QList<int> released = releaseHeldModifiers();
            m_keyboard->press(action.as<KeyAction::Key>()->key, {});
            pressAgain(released);
            co_await pauseAfterKey(cancel);
            break;
        }
        case KeyAction::Kind::chord: {
            const auto *chord = action.as<KeyAction::Chord>();
            const QList<int> released = releaseHeldModifiers();
            m_keyboard->press(chord->key, distinct(chord->modifiers));
            pressAgain(released);
            co_await pauseAfterKey(cancel);
            break;
        }
        case KeyAction::Kind::pause:
            co_await Async::sleep(std::max(0, action.as<KeyAction::Pause>()->milliseconds) / 1000.0,
                                  cancel, m_clock);
            cancel.check();
            break;
        case KeyAction::Kind::awaitFocusChange:
            co_await awaitFocusChange(action.as<KeyAction::AwaitFocusChange>()->maxMilliseconds,
                                      std::exchange(remembered, std::nullopt), cancel);
            break;
        }
    }
}

QCoro::Task<> KeystrokeTyper::typeText(QString text, CancelToken cancel) const
{
    const QStringList graphemes = Text::graphemes(text);
    const bool paced = characterDelayMilliseconds > 0;
    // The held modifiers let go for the keys now being sent; they go down again before any wait,
    // so that a talk key the user holds is never found up meanwhile.
    QList<int> released;
    const auto pressBack = [this, &released] { pressAgain(std::exchange(released, {})); };
    const auto pressBackAtEnd = qScopeGuard(pressBack);
    for (qsizetype g = 0; g < graphemes.size(); ++g) {
        const QString &grapheme = graphemes[g];
        cancel.check();
        // Unpaced text is one burst: the held keys are looked up once for it, not per key.
        if (g == 0 || paced)
            released = releaseHeldModifiers();
        for (char32_t codePoint : codePointsOf(grapheme)) {
            if (m_keyboard->type(codePoint))
                continue;
            // More characters than spare keys: let the target read what was typed with the
            // borrowed keys, then map the rest of this text onto them.
            pressBack();
            m_keyboard->endRun();
            co_await Async::sleep(keymapSettleSeconds, cancel, m_clock);
            cancel.check();
            QList<char32_t> rest;
            for (const QString &later : graphemes.mid(g))
                for (char32_t laterCodePoint : later.toUcs4())
                    if (!rest.contains(laterCodePoint))
                        rest.append(laterCodePoint);
            m_keyboard->beginRun(rest);
            released = releaseHeldModifiers();
            if (!m_keyboard->type(codePoint))
                throw Untypeable(grapheme);
        }
        if (paced)
            pressBack();
        co_await pauseAfterKey(cancel);
    }
}

QCoro::Task<> KeystrokeTyper::pauseAfterKey(const CancelToken &cancel) const
{
    if (characterDelayMilliseconds > 0) {
        co_await Async::sleep(characterDelayMilliseconds / 1000.0, cancel, m_clock);
        cancel.check();
    }
}

QCoro::Task<> KeystrokeTyper::awaitFocusChange(int maxMilliseconds,
                                               std::optional<std::optional<QString>> remembered,
                                               CancelToken cancel) const
{
    const double deadline = m_clock->now() + maxMilliseconds / 1000.0;
    const std::optional<QString> before = remembered.value_or(std::nullopt);
    while (m_clock->now() < deadline) {
        co_await Async::sleep(focusPollSeconds, cancel, m_clock);
        cancel.check();
        const std::optional<QString> now = m_focusedElement ? m_focusedElement() : std::nullopt;
        const bool moved = before ? now != before : now.has_value();
        if (moved)
            co_return;
    }
}

QList<int> KeystrokeTyper::releaseHeldModifiers() const
{
    const QList<int> held = m_keyboard->heldModifiers();
    if (held.isEmpty())
        return {};
    for (int key : held)
        m_keyboard->release(key);
    // Only the keys that really went up are pressed again: a release the server ignored (a key
    // held on another keyboard) must not leave a key of ours stuck down.
    const QList<int> stillHeld = m_keyboard->heldModifiers();
    QList<int> released;
    for (int key : held)
        if (!stillHeld.contains(key))
            released.append(key);
    return released;
}

void KeystrokeTyper::pressAgain(const QList<int> &keys) const
{
    for (int key : keys)
        m_keyboard->pressAgain(key);
}
