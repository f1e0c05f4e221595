#pragma once

// A constant set of user-perceived characters, tested by canonical equivalence: a character
// (one grapheme) is a member when its canonical decomposition equals a member's.
//
//   static const CharacterSet closers {u")", u"]"};
//   if (closers.contains(Text::lastGrapheme(text))) …

#include <QSet>
#include <QString>
#include <initializer_list>

class CharacterSet
{
public:
    CharacterSet(std::initializer_list<const char16_t *> members);
    explicit CharacterSet(const QStringList &members);

    bool contains(const QString &character) const;
    qsizetype size() const { return m_members.size(); }

private:
    QSet<QString> m_members; // decomposed forms
};
