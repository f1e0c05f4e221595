/*
 * Runs ICU regular expressions over QString. The constructor compiles the pattern once; each
 * search then makes its own matcher on it and copies the group ranges, with the subject, into
 * RegexMatch values that outlive the matcher. Only a pattern that does not compile throws: an ICU
 * failure during a search ends as no match, a shorter list or the unchanged subject.
 */
#include "Regex.h"

#include "IcuString.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace {

using IcuString::alias;
using IcuString::toQString;

} // namespace

RegexError::RegexError(QString pattern, QString reason)
    : m_pattern(std::move(pattern)), m_reason(std::move(reason))
{ }

QString RegexError::description() const
{
    // Both texts are filled in with one call, so a "%2" inside the pattern is not taken for a
    // placeholder.
    return QStringLiteral("The regular expression %1 does not compile: %2")
        .arg(m_pattern, m_reason);
}

RegexMatch::RegexMatch(QString subject, QList<RegexRange> groups)
    : m_subject(std::move(subject)), m_groups(std::move(groups))
{ }

RegexRange RegexMatch::range(int group) const
{
    return group >= 0 && group < m_groups.size() ? m_groups[group] : RegexRange {};
}

QString RegexMatch::captured(int group) const
{
    const RegexRange r = range(group);
    return r.isValid() ? m_subject.mid(r.start, r.length) : QString();
}

Regex::Regex(const QString &pattern, int options) : m_pattern(pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError {};
    const uint32_t flags = (options & caseInsensitive) ? UREGEX_CASE_INSENSITIVE : 0;
    m_compiled.reset(icu::RegexPattern::compile(alias(pattern), flags, parseError, status));
    if (U_FAILURE(status) || !m_compiled) {
        m_compiled.reset();
        throw RegexError(pattern,
                         QStringLiteral("%1 at offset %2")
                             .arg(QString::fromLatin1(u_errorName(status)))
                             .arg(parseError.offset));
    }
}

// Defaulted here because the header only declares icu::RegexPattern, and unique_ptr needs the full
// type to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex &&) noexcept = default;
Regex &Regex::operator=(Regex &&) noexcept = default;

namespace {

// Matchers are per call: a compiled pattern is shared, a matcher is not thread-safe.
std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::RegexPattern &pattern,
                                              const icu::UnicodeString &subject)
{
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to the subject without copying it, so callers keep the UnicodeString in a
    // local declared before the matcher.
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(subject, status));
    return U_SUCCESS(status) ? std::move(m) : nullptr;
}

QList<RegexRange> groupsOf(icu::RegexMatcher &m)
{
    QList<RegexRange> groups;
    const int32_t count = m.groupCount();
    // groupCount leaves out group 0, the whole match, hence the inclusive end. For (a)|(b) on "b"
    // the list is 0+1, invalid, 0+1.
    for (int32_t g = 0; g <= count; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        const int64_t start = m.start64(g, status);
        const int64_t end = m.end64(g, status);
        if (U_FAILURE(status) || start < 0)
            groups.append(RegexRange {});
        else
            groups.append(RegexRange {qsizetype(start), qsizetype(end - start)});
    }
    return groups;
}

} // namespace

std::optional<RegexMatch> Regex::firstMatch(const QString &subject, qsizetype from) const
{
    // A start equal to the size is allowed, since "$" or an empty pattern can still match there.
    if (from < 0 || from > subject.size())
        return std::nullopt;
    const icu::UnicodeString s = alias(subject);
    auto m = matcherFor(*m_compiled, s);
    if (!m)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // Searching from an index leaves the earlier text visible: (?<=a)b finds the b of "ab" from 1.
    if (!m->find(from, status) || U_FAILURE(status))
        return std::nullopt;
    return RegexMatch(subject, groupsOf(*m));
}

QList<RegexMatch> Regex::allMatches(const QString &subject) const
{
    QList<RegexMatch> result;
    const icu::UnicodeString s = alias(subject);
    auto m = matcherFor(*m_compiled, s);
    if (!m)
        return result;
    UErrorCode status = U_ZERO_ERROR;
    // ICU steps on after an empty match, so the loop ends: x* on "ab" matches at 0, 1 and 2.
    while (m->find(status) && U_SUCCESS(status))
        result.append(RegexMatch(subject, groupsOf(*m)));
    return result;
}

bool Regex::matches(const QString &subject) const
{
    return firstMatch(subject).has_value();
}

bool Regex::matchesWhole(const QString &subject) const
{
    const icu::UnicodeString s = alias(subject);
    auto m = matcherFor(*m_compiled, s);
    UErrorCode status = U_ZERO_ERROR;
    // The match must reach the end, so a|ab accepts "ab" although a search would stop at "a".
    return m && m->matches(status) && U_SUCCESS(status);
}

QString Regex::replaceAll(const QString &subject, const QString &replacementTemplate) const
{
    const icu::UnicodeString s = alias(subject);
    auto m = matcherFor(*m_compiled, s);
    if (!m)
        return subject;
    UErrorCode status = U_ZERO_ERROR;
    // A template naming a group the pattern lacks, such as $2 with one group, fails and gives back
    // the subject.
    const icu::UnicodeString out = m->replaceAll(alias(replacementTemplate), status);
    return U_SUCCESS(status) ? toQString(out) : subject;
}
