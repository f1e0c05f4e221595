/*
 * Renders an insertion method as one line of readable text, chosen by its kind, with the
 * delimiters or the reason written out.
 */
#include "InsertionMethod.h"

QString describe(const InsertionMethod &method)
{
    switch (method.kind()) {
    case InsertionMethod::Kind::paste: {
        const Delimiters &d = method.as<InsertionMethod::Paste>()->delimiters;
        // The four strings go in through one arg call, so a "%1" inside a delimiter is not
        // replaced again.
        return QStringLiteral("paste(\"%1\", \"%2\", \"%3\", \"%4\")")
            .arg(d.inlineOpen, d.inlineClose, d.displayOpen, d.displayClose);
    }
    case InsertionMethod::Kind::blocked:
        return QStringLiteral("blocked(\"%1\")").arg(method.as<InsertionMethod::Blocked>()->reason);
    case InsertionMethod::Kind::pasteMathML:
        return QStringLiteral("pasteMathML");
    case InsertionMethod::Kind::googleDocsEquation:
        return QStringLiteral("googleDocsEquation");
    case InsertionMethod::Kind::pasteReadable:
        return QStringLiteral("pasteReadable");
    }
    return {};
}
