#pragma once

#include "Support/Error.h"

#include <QString>

// A failure to read one of the harness's input files (gold sets, judge pairs, prompts).
class EvalFileError : public TesselError
{
public:
    enum class Kind { notFound, unreadable, tooLarge, notUTF8, notRegular };

    EvalFileError(Kind kind, QString path) : m_kind(kind), m_path(std::move(path)) { }
    Kind kind() const { return m_kind; }
    const QString &path() const { return m_path; }
    QString description() const override;

private:
    Kind m_kind;
    QString m_path;
};

namespace EvalFile {

// Input files are read whole, so they are capped well above any real set.
constexpr qint64 maxBytes = 64 * 1024 * 1024;

// The whole file (a path or a Qt resource path) as UTF-8 text. Throws EvalFileError.
QString readText(const QString &path);

} // namespace EvalFile
