/*
 * Turns each keyboard call into a log line and models which keys are held and which code points
 * have a key. A code point in withoutKey is refused by type, noted in refused, and gains its key
 * at the next beginRun that lists it. Paste shortcuts also call onPaste, after their log line is
 * written.
 */
#include "FakeSyntheticKeyboard.h"

#include "Support/Enum.h"

namespace {

QString modifierList(const QList<KeyModifier> &modifiers)
{
    QStringList names;
    for (KeyModifier modifier : modifiers)
        names.append(rawValue(modifier));
    return u'[' + names.join(QStringLiteral(", ")) + u']';
}

QString character(char32_t codePoint)
{
    // A code point above U+FFFF becomes two UTF-16 units, so it can't be held in a single QChar.
    return QString::fromUcs4(&codePoint, 1);
}

} // namespace

void FakeSyntheticKeyboard::beginRun(const QList<char32_t> &codePoints)
{
    QString listed;
    for (char32_t codePoint : codePoints) {
        listed += character(codePoint);
        // Only a code point that type has already refused is mapped. With é in withoutKey, type
        // fails, beginRun [é] clears both sets, and the next type succeeds; a beginRun before the
        // first refusal changes nothing.
        if (refused.remove(codePoint))
            withoutKey.remove(codePoint);
    }
    log.append(QStringLiteral("begin [") + listed + u']');
}

void FakeSyntheticKeyboard::endRun()
{
    log.append(QStringLiteral("end"));
}

void FakeSyntheticKeyboard::release(int key)
{
    // A stuck key stays in held, yet its release is logged all the same.
    if (!stuck.contains(key))
        held.removeAll(key);
    log.append(QStringLiteral("release ") + QString::number(key));
}

void FakeSyntheticKeyboard::pressAgain(int key)
{
    // Keeps a key from being listed twice.
    if (!held.contains(key))
        held.append(key);
    log.append(QStringLiteral("again ") + QString::number(key));
}

bool FakeSyntheticKeyboard::type(char32_t codePoint)
{
    // Checked first and not added to refused, so beginRun never maps these.
    if (neverKey.contains(codePoint)) {
        log.append(QStringLiteral("no key ") + character(codePoint));
        return false;
    }
    if (withoutKey.contains(codePoint)) {
        refused.insert(codePoint);
        log.append(QStringLiteral("no key ") + character(codePoint));
        return false;
    }
    log.append(QStringLiteral("type ") + character(codePoint));
    return true;
}

void FakeSyntheticKeyboard::press(SpecialKey key, const QList<KeyModifier> &modifiers)
{
    QString entry = QStringLiteral("press ") + rawValue(key);
    if (!modifiers.isEmpty())
        entry += u' ' + modifierList(modifiers);
    log.append(entry);
}

void FakeSyntheticKeyboard::pressLetter(char16_t letter, const QList<KeyModifier> &modifiers)
{
    // The brackets are written even without modifiers, unlike in press.
    log.append(QStringLiteral("letter ") + QChar(letter) + u' ' + modifierList(modifiers));
    if (letter == u'v' && onPaste)
        onPaste();
}

void FakeSyntheticKeyboard::pressInsert(const QList<KeyModifier> &modifiers)
{
    log.append(QStringLiteral("insert ") + modifierList(modifiers));
    if (onPaste)
        onPaste();
}

QStringList FakeSyntheticKeyboard::sent() const
{
    QStringList result;
    for (const QString &entry : log)
        if (!entry.startsWith(QStringLiteral("begin")) && entry != QStringLiteral("end")
            && !entry.startsWith(QStringLiteral("no key")))
            result.append(entry);
    return result;
}
