/*
 * Rewrites a dictated message so it reads like chat. apply() returns the text untouched unless a
 * style is chosen, isChat() recognises the application or destination, and the message is one
 * line. Otherwise it drops a final full stop and, for the strongest style, lowers the first
 * letter.
 */
#include "MessagesStyle.h"

#include "Support/Text.h"

QString displayName(MessagesStyle style)
{
    switch (style) {
    case MessagesStyle::normal:
        return QStringLiteral("Normal");
    case MessagesStyle::casual:
        return QStringLiteral("Casual (no final period)");
    case MessagesStyle::veryCasual:
        return QStringLiteral("Very casual (lowercase, no final period)");
    }
    return {};
}

namespace MessagesStyles {

const QSet<QString> &chatApps()
{
    static const QSet<QString> apps {
        QStringLiteral("slack"),
        QStringLiteral("com.slack.Slack"),
        QStringLiteral("discord"),
        QStringLiteral("com.discordapp.Discord"),
        QStringLiteral("org.telegram.desktop"),
    };
    return apps;
}

const QSet<QString> &chatNames()
{
    static const QSet<QString> names {
        QStringLiteral("Messages"), QStringLiteral("Slack"),    QStringLiteral("Discord"),
        QStringLiteral("WhatsApp"), QStringLiteral("Telegram"), QStringLiteral("Messenger"),
        QStringLiteral("Teams"),
    };
    return names;
}

} // namespace MessagesStyles

namespace {

bool isChat(const std::optional<QString> &app, const std::optional<QString> &destination)
{
    // Matching is exact and case-sensitive. An id that is missing or not listed falls through to
    // the destination name, so a chat page in a browser can still count.
    if (app && MessagesStyles::chatApps().contains(*app))
        return true;
    return destination && MessagesStyles::chatNames().contains(*destination);
}

// "I" and "I'm", "I'll", … keep their capital.
bool startsWithPronounI(const QString &text)
{
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return false;
    const QString &first = words.first();
    return first == QLatin1String("I") || first.startsWith(QLatin1String("I'"));
}

} // namespace

QString apply(MessagesStyle style, const QString &text, const std::optional<QString> &app,
              const std::optional<QString> &destination)
{
    if (style == MessagesStyle::normal || !isChat(app, destination)
        || text.contains(QLatin1Char('\n')))
        return text;

    QString result = text;
    // One final full stop goes; an ellipsis of full stops stays.
    if (result.endsWith(QLatin1Char('.')) && !result.endsWith(QLatin1String("..")))
        result.chop(1);

    // A message of just "." is empty by now, and an empty text has no first grapheme to look up
    // below.
    if (style == MessagesStyle::veryCasual && !result.isEmpty()) {
        // The second boundary ends the first grapheme, so a letter with combining marks is lowered
        // whole. "See you." becomes "see you".
        const QList<qsizetype> bounds = Text::graphemeBoundaries(result);
        const QString first = result.left(bounds.at(1));
        if (Text::isLetter(first) && Text::isUppercase(first) && !startsWithPronounI(result))
            result = Text::lower(first) + result.mid(first.size());
    }
    return result;
}
