#include "Windows/ProductPages.h"

#include "TesselSettings.h"

namespace {

QUrl page(const QString &path)
{
    // The built-in service serves them wherever it answers; its door lets a browser see them.
    return TesselSettings::builtInServerURL().resolved(QUrl(path));
}

} // namespace

namespace ProductPages {

QUrl privacy()
{
    return page(QStringLiteral("/privacy"));
}

QUrl terms()
{
    return page(QStringLiteral("/terms"));
}

} // namespace ProductPages
