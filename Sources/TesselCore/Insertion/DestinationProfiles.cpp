/*
 * Decides how text is inserted at a destination: blocked, as readable text, as a Google Docs
 * equation, or with the delimiters the place understands. `profile` asks the sources in a fixed
 * order and takes the first answer: blocked applications, the user's own setting, math answer
 * boxes, the website, the application, and finally the default style. The constant tables behind
 * this are built on first use, and `isPersonal` reads the same ones to recognise a destination by
 * id or name.
 */
#include "DestinationProfiles.h"

#include "Support/Text.h"
#include "Tessel.h"
#include "TesselSettings.h"

#include <QGuiApplication>
#include <QStringList>
#include <algorithm>

namespace DestinationProfiles {

namespace {

// The delimiters come in pairs, inline first and then display. Empty strings paste the formula
// with nothing around it.
InsertionProfile pasting(const char *name, const char *inlineOpen, const char *inlineClose,
                         const char *displayOpen, const char *displayClose)
{
    return {QString::fromUtf8(name),
            InsertionMethod::paste(
                Delimiters(QString::fromUtf8(inlineOpen), QString::fromUtf8(inlineClose),
                           QString::fromUtf8(displayOpen), QString::fromUtf8(displayClose)))};
}

InsertionMethod method(DelimiterStyle style)
{
    // Readable output has no delimiters, so it needs its own insertion method.
    if (style == DelimiterStyle::readable)
        return InsertionMethod::pasteReadable();
    return InsertionMethod::paste(delimiters(style));
}

// The table's name for a blocked application: the id as given, then lower-cased.
std::optional<QString> blockedName(const QString &app)
{
    const QHash<QString, QString> &blocked = blockedApps();
    auto it = blocked.constFind(app);
    // The exact lookup finds keys written in mixed case; the second finds lower-case keys however
    // the id is written. A new entry therefore needs a lower-case key to be found in any casing.
    if (it == blocked.constEnd())
        it = blocked.constFind(Text::lower(app));
    if (it == blocked.constEnd())
        return std::nullopt;
    return it.value();
}

QString reason(const QString &name)
{
    return Tessel::name + QStringLiteral(" is off inside ") + name
        + QStringLiteral(", so it can't help during a locked down exam.");
}

// The host is the site's domain or one of its subdomains.
bool onDomain(const QString &host, const QString &domain)
{
    // The dot matters: "eu.piazza.com" is on "piazza.com", but "notpiazza.com" is not.
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

// A piece of a dotted version: an optional sign and decimal digits, else 0.
qint64 versionNumber(const QString &piece)
{
    // Skips one sign. A piece that is empty or only a sign then has no digits left and counts as
    // 0.
    qsizetype start = (piece.startsWith(u'+') || piece.startsWith(u'-')) ? 1 : 0;
    if (start == piece.size())
        return 0;
    // One other character makes the whole piece 0, so "3beta" is 0 and not 3.
    for (qsizetype i = start; i < piece.size(); ++i) {
        if (piece.at(i) < u'0' || piece.at(i) > u'9')
            return 0;
    }
    bool ok = false;
    const qint64 value = piece.mid(start).toLongLong(&ok);
    // Digits too many for 64 bits also count as 0.
    if (!ok)
        return 0;
    return piece.startsWith(u'-') ? -value : value;
}

} // namespace

const QHash<QString, QString> &blockedApps()
{
    static const QHash<QString, QString> table {
        {QStringLiteral("com.Respondus.LockDownBrowser"),
         QStringLiteral("Respondus LockDown Browser")},
        {QStringLiteral("com.respondus.lockdownbrowser"),
         QStringLiteral("Respondus LockDown Browser")},
        {QStringLiteral("com.pearson.lockdownbrowser"), QStringLiteral("Pearson LockDown Browser")},
    };
    return table;
}

// Keys are matched with their exact case, unlike the blocked ids. The values are the names
// `isPersonal` compares with.
const QHash<QString, QString> &readableApps()
{
    // Desktop-file ids of the native and Flatpak builds of each application.
    static const QHash<QString, QString> table {
        {QStringLiteral("slack"), QStringLiteral("Slack")},
        {QStringLiteral("com.slack.Slack"), QStringLiteral("Slack")},
        {QStringLiteral("discord"), QStringLiteral("Discord")},
        {QStringLiteral("com.discordapp.Discord"), QStringLiteral("Discord")},
        {QStringLiteral("com.github.eneshecan.WhatsAppForLinux"), QStringLiteral("WhatsApp")},
        {QStringLiteral("org.telegram.desktop"), QStringLiteral("Telegram")},
        {QStringLiteral("telegramdesktop"), QStringLiteral("Telegram")},
        {QStringLiteral("teams-for-linux"), QStringLiteral("Teams")},
        {QStringLiteral("com.github.IsmaelMartinez.teams_for_linux"), QStringLiteral("Teams")},
        {QStringLiteral("thunderbird"), QStringLiteral("Mail")},
        {QStringLiteral("org.mozilla.Thunderbird"), QStringLiteral("Mail")},
        {QStringLiteral("org.gnome.Evolution"), QStringLiteral("Mail")},
        {QStringLiteral("org.gnome.Geary"), QStringLiteral("Mail")},
        {QStringLiteral("org.gnome.Notes"), QStringLiteral("Notes")},
        {QStringLiteral("notion-app"), QStringLiteral("Notion")},
    };
    return table;
}

const QHash<QString, QString> &readableSites()
{
    static const QHash<QString, QString> table {
        {QStringLiteral("mail.google.com"), QStringLiteral("Gmail")},
        {QStringLiteral("outlook.live.com"), QStringLiteral("Outlook")},
        {QStringLiteral("outlook.office.com"), QStringLiteral("Outlook")},
        {QStringLiteral("web.whatsapp.com"), QStringLiteral("WhatsApp")},
        {QStringLiteral("messenger.com"), QStringLiteral("Messenger")},
        {QStringLiteral("discord.com"), QStringLiteral("Discord")},
        {QStringLiteral("app.slack.com"), QStringLiteral("Slack")},
        {QStringLiteral("teams.microsoft.com"), QStringLiteral("Teams")},
        {QStringLiteral("keep.google.com"), QStringLiteral("Google Keep")},
        {QStringLiteral("notion.so"), QStringLiteral("Notion")},
        {QStringLiteral("notion.site"), QStringLiteral("Notion")},
    };
    return table;
}

// The order of the checks is the rule here; moving one changes which answer wins.
InsertionProfile profile(const Destination &destination, const TesselSettings &settings)
{
    if (destination.bundleIdentifier) {
        // Comes before the user's setting, so no delimiter choice can lift a block.
        if (const auto name = blockedName(*destination.bundleIdentifier))
            return {QStringLiteral("Locked down"), InsertionMethod::blocked(reason(*name))};
        // A setting made for a browser wins over the website rules on every page shown in it.
        if (const auto own = settings.ownDelimiterStyle(*destination.bundleIdentifier))
            return {QStringLiteral("Your setting for this app"), method(*own)};
    }
    if (destination.inMathQuillField)
        return {QStringLiteral("Math answer box"), InsertionMethod::paste(Delimiters::raw())};
    // The page is asked before the application, as it says more than the browser's id. A page
    // without a rule falls through to the application.
    if (destination.url) {
        if (auto site = website(*destination.url))
            return *site;
    }
    if (auto known = app(destination))
        return *known;
    return {QStringLiteral("Default"), method(settings.delimiterStyle)};
}

std::optional<QString> blockReason(const std::optional<QString> &app)
{
    if (!app)
        return std::nullopt;
    if (const auto name = blockedName(*app))
        return reason(*name);
    return std::nullopt;
}

// Either fact is enough. A browser's id is not in the application table, but the name "Gmail" is a
// value in the site table and makes the destination personal.
bool isPersonal(const std::optional<QString> &destinationName,
                const std::optional<QString> &bundleIdentifier)
{
    if (bundleIdentifier && readableApps().contains(*bundleIdentifier))
        return true;
    if (!destinationName)
        return false;
    const auto named = [&](const QHash<QString, QString> &table) {
        // Searches the values, not the keys, because these tables map ids and hosts to names.
        return std::find(table.cbegin(), table.cend(), *destinationName) != table.cend();
    };
    return named(readableApps()) || named(readableSites());
}

// The first matching rule wins, and nothing is returned when no rule knows the host.
std::optional<InsertionProfile> website(const QUrl &url)
{
    const QString host = Text::lower(url.host());
    // Addresses without a host, such as local files, have no site to match.
    if (host.isEmpty())
        return std::nullopt;
    const QString path = Text::lower(url.path());
    const auto on = [&](const char *domain) { return onDomain(host, QString::fromUtf8(domain)); };
    const auto has = [&](const char *part) { return host.contains(QString::fromUtf8(part)); };

    // Only documents qualify; a spreadsheet on the same host gets no website profile at all.
    if (on("docs.google.com") && path.startsWith(QStringLiteral("/document")))
        return InsertionProfile {QStringLiteral("Google Docs"),
                                 InsertionMethod::googleDocsEquation()};
    // The prefix also catches installations under a school's own domain, such as
    // "canvas.school.edu".
    if (on("instructure.com") || host.startsWith(QStringLiteral("canvas.")))
        return pasting("Canvas", "\\(", "\\)", "$$", "$$");
    if (on("gradescope.com"))
        return pasting("Gradescope", "$$", "$$", "$$$", "$$$");
    if (on("piazza.com"))
        return pasting("Piazza", "$$", "$$", "$$", "$$");
    if (on("edstem.org"))
        return pasting("Ed Discussion", "$", "$", "$$", "$$");
    // Tests for the word anywhere in the host, since such installations often run under other
    // domains.
    if (has("moodle"))
        return pasting("Moodle", "\\(", "\\)", "\\[", "\\]");
    if (has("blackboard"))
        return pasting("Blackboard", "$$", "$$", "$$", "$$");
    if (on("brightspace.com") || has("d2l"))
        return pasting("Brightspace", "\\(", "\\)", "\\[", "\\]");
    // This and the next two take bare LaTeX, so all four delimiters are empty.
    if (on("deltamath.com"))
        return pasting("DeltaMath", "", "", "", "");
    if (on("desmos.com"))
        return pasting("Desmos", "", "", "", "");
    if (on("khanacademy.org"))
        return pasting("Khan Academy", "", "", "", "");
    if (on("overleaf.com"))
        return pasting("Overleaf", "$", "$", "\\[", "\\]");
    const QHash<QString, QString> &sites = readableSites();
    // A QHash has no fixed order, which is harmless while no key is a subdomain of another. Adding
    // such a key would make the result depend on that order.
    for (auto it = sites.cbegin(); it != sites.cend(); ++it) {
        if (onDomain(host, it.key()))
            return InsertionProfile {it.value(), InsertionMethod::pasteReadable()};
    }
    return std::nullopt;
}

std::optional<InsertionProfile> app(const Destination &destination)
{
    if (!destination.bundleIdentifier)
        return std::nullopt;
    const QString &id = *destination.bundleIdentifier;
    const QString running = QGuiApplication::desktopFileName();
    // Recognises the program itself by its constant id or by the desktop file name it runs under.
    // The empty check keeps an unset name from matching an empty id.
    if (id == Tessel::bundleIdentifier || (!running.isEmpty() && id == running))
        return InsertionProfile {Tessel::name, InsertionMethod::pasteReadable()};
    const auto readable = readableApps().constFind(id);
    if (readable != readableApps().constEnd())
        return InsertionProfile {readable.value(), InsertionMethod::pasteReadable()};
    // Word and OneNote have no Linux build; Obsidian ships natively and as a Flatpak.
    if (id == QStringLiteral("obsidian") || id == QStringLiteral("md.obsidian.Obsidian"))
        return pasting("Obsidian", "$", "$", "$$", "$$");
    return std::nullopt;
}

// Compares piece by piece as numbers, so "2.10" is at least "2.9" because 10 exceeds 9.
bool versionAtLeast(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const QStringList right = b.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const qsizetype length = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < length; ++i) {
        // Missing pieces count as 0, which makes "2" and "2.0" equal.
        const qint64 x = i < left.size() ? versionNumber(left.at(i)) : 0;
        const qint64 y = i < right.size() ? versionNumber(right.at(i)) : 0;
        if (x != y)
            return x > y;
    }
    // No piece differed, and equal versions satisfy "at least".
    return true;
}

} // namespace DestinationProfiles
