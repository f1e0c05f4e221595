#pragma once

// Regular expressions in ICU syntax (look-behind, \p{…}, inline (?i), bounded repetition) over
// QString. Ranges are QString (UTF-16) indices. A Regex is compiled once and is safe to use
// from any thread; keep it in a function-local static:
//
//   static const Regex spaces(QStringLiteral("[ \\t]+"));
//   text = spaces.replaceAll(text, QStringLiteral(" "));

#include "Error.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

class RegexError : public TesselError
{
public:
    RegexError(QString pattern, QString reason);
    QString description() const override;
    const QString &pattern() const { return m_pattern; }

private:
    QString m_pattern;
    QString m_reason;
};

struct RegexRange
{
    qsizetype start = -1; // -1 when the group did not take part in the match
    qsizetype length = 0;

    bool isValid() const { return start >= 0; }
    qsizetype end() const { return start + length; }
    bool operator==(const RegexRange &) const = default;
};

class RegexMatch
{
public:
    RegexMatch(QString subject, QList<RegexRange> groups);

    RegexRange range(int group = 0) const;
    QString captured(int group = 0) const; // empty when the group did not take part

private:
    QString m_subject;
    QList<RegexRange> m_groups;
};

class Regex
{
public:
    enum Option { none = 0, caseInsensitive = 1 };

    // Throws RegexError when the pattern does not compile.
    explicit Regex(const QString &pattern, int options = none);
    ~Regex();
    Regex(Regex &&) noexcept;
    Regex &operator=(Regex &&) noexcept;

    const QString &pattern() const { return m_pattern; }

    std::optional<RegexMatch> firstMatch(const QString &subject, qsizetype from = 0) const;
    QList<RegexMatch> allMatches(const QString &subject) const;
    bool matches(const QString &subject) const; // a match anywhere
    bool matchesWhole(const QString &subject) const;
    // "$1"-style templates; "\$" is a literal dollar.
    QString replaceAll(const QString &subject, const QString &replacementTemplate) const;

private:
    QString m_pattern;
    std::unique_ptr<icu::RegexPattern> m_compiled;
};
