#pragma once

#include "DictationMode.h"
#include "Segment.h"
#include "Support/Error.h"
#include "Support/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

class LatexValidator;

// A gold set or judge pair file could not be read: the first line that does not decode as an
// item, with a sentence that names the field at fault.
class GoldError : public TesselError
{
public:
    enum class Kind { badLine };

    static GoldError badLine(QString file, qint64 line, QString message)
    {
        return GoldError(std::move(file), line, std::move(message));
    }

    Kind kind() const { return Kind::badLine; }
    const QString &file() const { return m_file; } // the last path component
    qint64 line() const { return m_line; } // among the non-empty lines, from 1
    const QString &message() const { return m_message; }
    QString description() const override;

private:
    GoldError(QString file, qint64 line, QString message)
        : m_file(std::move(file)), m_line(line), m_message(std::move(message))
    { }
    QString m_file;
    qint64 m_line;
    QString m_message;
};

// One reference item of a gold set: what a speaker says and what the formatter should give.
struct GoldItem
{
    QString id {};
    QString category {};
    DictationMode mode = DictationMode::dictate;
    QString spoken {};
    QString gold {}; // equation mode: one bare formula; otherwise prose with $…$ math
    QString notes {};

    bool operator==(const GoldItem &) const = default;

    // The twelve categories, in report order.
    static const QStringList &categories();
    static const QString plainProseCategory;

    Segments goldSegments() const;

    // The items of a JSON Lines gold file, in file order. Throws EvalFileError when the file
    // cannot be read as UTF-8 and GoldError at the first line that is not an item.
    static QList<GoldItem> load(const QString &path);

    // Everything wrong with a set: item messages in item order, then one count message for each
    // category with fewer than `minimumPerCategory` items.
    static QStringList problems(const QList<GoldItem> &items, qint64 minimumPerCategory,
                                const LatexValidator &validator);
};

// Every key is required; an id that is not a plain file-name stem fails, since ids name audio
// files.
void to_json(Json &j, const GoldItem &item);
void from_json(const Json &j, GoldItem &item);
