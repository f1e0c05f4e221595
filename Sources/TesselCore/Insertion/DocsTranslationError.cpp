/*
 * Turns an error's kind into one sentence, filling in the construct's name only when it is
 * unsupported.
 */
#include "Insertion/DocsTranslationError.h"

QString DocsTranslationError::description() const
{
    switch (m_kind) {
    case Kind::unsupported:
        return QStringLiteral("Google Docs equations have no way to type %1 yet.").arg(m_construct);
    case Kind::doesNotParse:
        return QStringLiteral("The LaTeX does not parse.");
    }
    return {};
}
