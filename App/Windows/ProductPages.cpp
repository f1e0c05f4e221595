#include "Windows/ProductPages.h"

#include "Tessel.h"

namespace {

QUrl page(const QString &path)
{
    return Tessel::defaultServerURL().resolved(QUrl(path));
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
