#include "ProseLayout.h"

#include "MessagesStyle.h"
#include "Support/Regex.h"
#include "Support/Text.h"
#include "TesselSettings.h"

namespace ProseLayout {

namespace {

// One person's name: a title with its full stop, or up to four capitalised words; never "I".
const QString &namePattern()
{
    static const QString pattern = QStringLiteral(
        "(?:(?:Dr|Mr|Mrs|Ms|Mx|Prof)\\.|(?!I\\b|I['’])\\p{Lu}[\\p{L}'’\\-]*)"
        "(?:[ \\t]+(?:(?:Dr|Mr|Mrs|Ms|Mx|Prof)\\.|(?!I\\b|I['’])\\p{Lu}[\\p{L}'’\\-]*)){0,3}");
    return pattern;
}

// Two or more names joined by commas and a final "and" or "&".
QString namesPattern()
{
    return namePattern() + QStringLiteral("(?:[ \\t]*,[ \\t]*") + namePattern()
        + QStringLiteral(")*,?[ \\t]+(?:and|&)[ \\t]+") + namePattern();
}

// Group 1: a list of names; group 2: a group word or one name.
QString addresseePattern()
{
    return QStringLiteral("(?:(") + namesPattern()
        + QStringLiteral(")|((?:all|everyone|everybody|team|folks|there|both|guys|y'all)|")
        + namePattern() + QStringLiteral("))");
}

// The first character upper-cased when it is a lower-case letter.
QString capitalisedFirst(const QString &text)
{
    if (text.isEmpty())
        return text;
    const QString first = text.left(Text::graphemeBoundaries(text).at(1));
    if (!Text::isLetter(first) || !Text::isLowercase(first))
        return text;
    return Text::upper(first) + text.mid(first.size());
}

const Regex &greetingRegex()
{
    static const Regex regex(greeting());
    return regex;
}

const Regex &signOffRegex()
{
    static const Regex regex(signOff());
    return regex;
}

} // namespace

const QSet<QString> &emailDestinations()
{
    static const QSet<QString> names {QStringLiteral("Mail"), QStringLiteral("Outlook"),
                                      QStringLiteral("Gmail")};
    return names;
}

const QString &greeting()
{
    static const QString pattern = QStringLiteral("^((?:[Hh]i|[Hh]ello|[Hh]ey|[Dd]ear|[Gg]ood "
                                                  "(?:morning|afternoon|evening)))(?:,[ \\t]+")
        + addresseePattern() + QStringLiteral("[ \\t]*[,!:.]|[ \\t]+") + addresseePattern()
        + QStringLiteral("[ \\t]*[,!:.]?)[ \\t]+(?=\\S)");
    return pattern;
}

const QString &signOff()
{
    static const QString pattern
        = QStringLiteral("(?<=[.!?])[ \\t]+((?i:thanks(?: so much| again| a lot)?|thank you(?: so "
                         "much| again)?|best(?: regards| wishes)?|kind regards|warm "
                         "regards|warmly|regards|cheers|sincerely|all the best|talk soon)),[ "
                         "\\t]+(")
        + namePattern() + QStringLiteral(")[.!]?$");
    return pattern;
}

QString styled(const QString &text, const std::optional<QString> &destination,
               const std::optional<QString> &app, const TesselSettings &settings)
{
    if (destination && emailDestinations().contains(*destination))
        return settings.emailLayout ? email(text) : text;
    return apply(settings.messagesStyle, text, app, destination);
}

QString email(const QString &text)
{
    QString result = text;

    std::optional<QString> addressee;
    if (const auto match = greetingRegex().firstMatch(result)) {
        for (int group = 2; group <= 5 && !addressee; ++group) {
            if (match->range(group).isValid())
                addressee = match->captured(group);
        }
        const QString word = capitalisedFirst(match->captured(1));
        const QString rest = capitalisedFirst(result.mid(match->range().end()));
        // Whatever was spoken after the addressee becomes one comma.
        result = word + QLatin1Char(' ') + addressee.value_or(QString()) + QStringLiteral(",\n\n")
            + rest;
    }

    if (const auto match = signOffRegex().firstMatch(result)) {
        const QString closing = capitalisedFirst(match->captured(1));
        const QString writer = match->captured(2);
        // A closing that thanks the addressee by name is part of the message, not a signature.
        if (closing.toLower().startsWith(QLatin1String("thank")) && addressee
            && writer == *addressee)
            return result;
        result = result.left(match->range().start) + QStringLiteral("\n\n") + closing
            + QStringLiteral(",\n") + writer;
    }
    return result;
}

} // namespace ProseLayout
