/*
 * Defines the reference items of a gold set: reading them from JSON Lines, writing them back, and
 * checking a loaded set for mistakes. Loading and checking are separate steps. load stops at the
 * first line that cannot be decoded, while problems takes items already read and collects each
 * fault as a message without throwing on the faults it looks for. goldSegments gives the checks
 * one view of the gold text for both modes.
 */
#include "Gold.h"

#include "Eval/EvalFields.h"
#include "Formatting/DollarSplitter.h"
#include "Support/Regex.h"
#include "Support/Text.h"
#include "Validation/LatexValidator.h"

#include <QFileInfo>
#include <QSet>

QString GoldError::description() const
{
    return m_file + QStringLiteral(" line ") + QString::number(m_line) + QStringLiteral(": ")
        + m_message;
}

// Must stay equal to the last entry of the list below, or the check for math in plain prose no
// longer applies to that category.
const QString GoldItem::plainProseCategory = QStringLiteral("plain prose with no math");

const QStringList &GoldItem::categories()
{
    static const QStringList list {
        QStringLiteral("algebra"),
        QStringLiteral("calculus"),
        QStringLiteral("linear algebra"),
        QStringLiteral("probability and statistics"),
        QStringLiteral("econometrics"),
        QStringLiteral("microeconomics"),
        QStringLiteral("greek letters and accents"),
        QStringLiteral("sets and logic"),
        QStringLiteral("grouping ambiguity"),
        QStringLiteral("recognition noise and homophones"),
        QStringLiteral("mixed prose with inline math"),
        QStringLiteral("plain prose with no math"),
    };
    // The order matters: summary rows and the count messages of problems follow it.
    return list;
}

Segments GoldItem::goldSegments() const
{
    // The whole text is one formula here, so it is not searched for dollar signs.
    if (mode == DictationMode::equation)
        return {Segment::math(gold)};
    return DollarSplitter::split(gold);
}

void to_json(Json &j, const GoldItem &item)
{
    j = Json::object({
        {"id", item.id},
        {"category", item.category},
        {"mode", item.mode},
        {"spoken", item.spoken},
        {"gold", item.gold},
        {"notes", item.notes},
    });
}

void from_json(const Json &j, GoldItem &item)
{
    static const Regex idShape(QStringLiteral("[A-Za-z0-9._-]+"));
    // Filled apart from the target, so a field that throws leaves the caller's item unchanged.
    GoldItem read;
    read.id = EvalFields::text(j, "id");
    read.category = EvalFields::text(j, "category");
    read.mode = EvalFields::mode(j);
    read.spoken = EvalFields::text(j, "spoken");
    read.gold = EvalFields::text(j, "gold");
    // An empty string is accepted but the key must be there, as text rejects a missing or null
    // field.
    read.notes = EvalFields::text(j, "notes");
    // An id such as "alg-01.a" fits the pattern, while "a/b" does not because of the slash.
    if (!idShape.matchesWhole(read.id))
        throw DecodingError(
            DecodingError::Kind::dataCorrupted,
            QStringLiteral("The id \"%1\" may hold only the letters A to Z, digits, "
                           "\".\", \"_\" and \"-\".")
                .arg(read.id));
    item = std::move(read);
}

QList<GoldItem> GoldItem::load(const QString &path)
{
    return EvalFields::readLines<GoldItem>(path);
}

QStringList GoldItem::problems(const QList<GoldItem> &items, qint64 minimumPerCategory,
                               const LatexValidator &validator)
{
    const QStringList &known = categories();
    QStringList messages;
    QSet<QString> seen;
    for (const GoldItem &item : items) {
        // The first use of an id passes and each later one is reported, so three equal ids give
        // two messages.
        if (seen.contains(item.id))
            messages.append(item.id + QStringLiteral(": duplicate id"));
        seen.insert(item.id);
        if (!known.contains(item.category))
            messages.append(item.id + QStringLiteral(": unknown category"));
        if (Text::trimmed(item.spoken, Text::TrimSet::horizontalWhitespace).isEmpty())
            messages.append(item.id + QStringLiteral(": empty spoken"));
        const bool display = item.mode == DictationMode::equation;
        // The item is still validated below as one formula with its dollar signs in place, so it
        // may get a second message.
        if (display && item.gold.contains(QLatin1Char('$')))
            messages.append(item.id + QStringLiteral(": equation gold has delimiters"));
        const Segments segments = item.goldSegments();
        const bool anyMath = std::any_of(segments.begin(), segments.end(),
                                         [](const Segment &s) { return s.isMath(); });
        // An equation item in this category is reported too, because its gold is treated as math
        // as a whole.
        if (item.category == plainProseCategory && anyMath)
            messages.append(item.id + QStringLiteral(": plain prose gold contains math"));
        // One message for each formula that fails, so an item with two broken formulas is listed
        // twice.
        for (const Segment &segment : segments) {
            if (segment.isMath() && !validator.isValid(segment.value, display))
                messages.append(item.id + QStringLiteral(": gold math does not parse in KaTeX"));
        }
    }
    // Goes over the known categories rather than those found, so a category with no items is
    // reported as well. Items of an unknown category count toward none, and a minimum of 0 turns
    // this check off.
    for (const QString &category : known) {
        const auto count = std::count_if(items.begin(), items.end(), [&](const GoldItem &item) {
            return item.category == category;
        });
        if (count < minimumPerCategory)
            messages.append(QStringLiteral("category '%1' has %2 items, needs %3")
                                .arg(category, QString::number(qint64(count)),
                                     QString::number(minimumPerCategory)));
    }
    return messages;
}
