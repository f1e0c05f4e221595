/*
 * Composes the confirmation texts from counts of items. `leaving` turns the counts into a readable
 * list, and the two message functions insert that list into fixed sentences.
 */
#include "Windows/AccountDialogTexts.h"

#include <QStringList>

namespace AccountDialogTexts {

namespace {

// Both forms are passed in whole, and only a count of exactly 1 takes the singular.
QString counted(qsizetype count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(count == 1 ? one : many));
}

} // namespace

QString leaving(const LeavingItems &items)
{
    QStringList parts;
    if (items.words > 0)
        parts.append(counted(items.words, "dictionary word", "dictionary words"));
    if (items.snippets > 0)
        parts.append(counted(items.snippets, "snippet", "snippets"));
    if (items.corrections > 0)
        parts.append(counted(items.corrections, "correction", "corrections"));
    // No parts give an empty string and one part stands alone. This must come before `takeLast`,
    // which needs a list that isn't empty.
    if (parts.size() < 2)
        return parts.join(QString());
    const QString last = parts.takeLast();
    // Three parts read "3 dictionary words, 1 snippet and 2 corrections"; two are joined by "and"
    // alone.
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString deleteMessage(const LeavingItems &items)
{
    const QString server
        = QStringLiteral("This removes your account and everything it shared from our server");
    // Keeps an empty list out of the sentence below, which would otherwise have a gap after
    // "removes".
    if (items.none())
        return server
            + QStringLiteral(". The dictionary, snippets and corrections on this computer stay "
                             "here, and History on this computer is not affected.");
    return server
        + QStringLiteral(", and removes %1 from this computer for good. History on this computer "
                         "is not affected.")
              .arg(leaving(items));
}

// Has no wording for an empty list, so call it only when at least one count is above zero.
QString signOutMessage(const LeavingItems &items)
{
    return QStringLiteral("Signing out removes %1 from this computer. They come back when you "
                          "sign in to this account again. History on this computer is not "
                          "affected.")
        .arg(leaving(items));
}

} // namespace AccountDialogTexts
