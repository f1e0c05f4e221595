/*
 * Builds the recogniser's errors, each a kind with one detail string, and words them for the user.
 */
#include "Speech/SphinxError.h"

#include "Speech/SphinxModel.h"

SphinxError SphinxError::modelMissing(QString path)
{
    return SphinxError(Kind::modelMissing, std::move(path));
}

SphinxError SphinxError::unsupportedLocale(QString localeName)
{
    return SphinxError(Kind::unsupportedLocale, std::move(localeName));
}

QString SphinxError::description() const
{
    switch (m_kind) {
    case Kind::modelMissing:
        // One arg() call fills both places in a single pass, so a path that itself contains %2 is
        // left as it is.
        return QStringLiteral("The speech recognition model is missing (%1). Install the package "
                              "%2 to use it.")
            .arg(m_detail, QLatin1String(SphinxModel::packageName));
    case Kind::unsupportedLocale:
        return QStringLiteral("The built-in speech recognition understands English only, not %1.")
            .arg(m_detail);
    }
    return {};
}
