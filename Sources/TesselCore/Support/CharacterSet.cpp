/*
 * Stored members and queried texts go through the same canonical decomposition, so a precomposed é
 * and an e followed by U+0301 meet as equal strings in the set.
 */
#include "CharacterSet.h"

#include <QStringList>

namespace {

QString decomposed(const QString &text)
{
    // Pure ASCII is already decomposed; skip the normaliser on the common path.
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return text.normalized(QString::NormalizationForm_D);
    }
    return text;
}

} // namespace

CharacterSet::CharacterSet(std::initializer_list<const char16_t *> members)
{
    for (const char16_t *m : members)
        m_members.insert(decomposed(QString::fromUtf16(m)));
}

CharacterSet::CharacterSet(const QStringList &members)
{
    for (const QString &m : members)
        m_members.insert(decomposed(m));
}

bool CharacterSet::contains(const QString &character) const
{
    // Empty text is turned away first, so it does not match even if an empty member was given.
    return !character.isEmpty() && m_members.contains(decomposed(character));
}
