#include "MathImageRenderer.h"

#include "KaTeXWebPage.h"
#include "Support/Json.h"
#include "Support/Logging.h"

#include <charconv>
#include <cmath>

// The texts the renderer's page runs: the page a formula is loaded as, and the script that
// typesets another formula into it.

namespace {

// The shortest decimal text of a number that reads back the same, with ".0" on whole numbers.
QString decimalText(double value)
{
    char buffer[64];
    const bool plain = value == 0 || (std::fabs(value) >= 1e-4 && std::fabs(value) < 1e16);
    const auto [end, error] = plain
        ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
        : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (error != std::errc())
        return QString::number(value);
    QString text = QString::fromLatin1(buffer, end - buffer);
    if (plain && !text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

// A JSON value as a script literal; "<" is escaped so that nothing in it can close a script
// element. Text that is not valid Unicode is drawn empty.
QString scriptLiteral(const Json &value)
{
    QByteArray json;
    try {
        json = JsonCoding::encode(value, {.escapeSlashes = true});
    } catch (const std::exception &) {
        Logging::warnGivenUp(lcPlatform(), "A formula is not valid Unicode and is drawn empty");
        json = QByteArrayLiteral("null");
    }
    return QString::fromUtf8(json).replace(u'<', QStringLiteral("\\u003c"));
}

// The LaTeX as the script literal `["..."]`.
QString scriptArray(const QString &latex)
{
    const QString literal = scriptLiteral(Json::array({Json(latex)}));
    return literal == QLatin1String("null") ? QStringLiteral("[\"\"]") : literal;
}

} // namespace

QString MathImageRenderer::retypesetScript(const QString &latex, bool displayMode, double fontSize,
                                           const Look &look)
{
    // Does in a loaded rendering page what loading a new one would: the same styles and KaTeX
    // call. A formula KaTeX refuses leaves "out" empty (measured as nothing); in prose such a
    // formula stays as its text. A formula given a width breaks after its relations and
    // operators there, as KaTeX lets an inline formula break; a display formula is let break
    // the same way, and the lines are set a little apart so that fractions do not touch.
    // The script's text never changes: everything of the request reaches it as one JSON value,
    // its argument, so that no character of a formula can become script.
    static const QString body = QStringLiteral(
        "((d) => { document.documentElement.style.overflow = ''; "
        "document.body.style.cssText = ''; "
        "const out = document.getElementById('out'); out.textContent = ''; "
        "const source = d.latex; const s = out.style; s.fontSize = d.fontSize + 'px'; "
        "s.color = d.colour; s.padding = d.padding; "
        "s.width = d.width > 0 ? d.width + 'px' : ''; "
        "s.whiteSpace = d.prose ? 'normal' : ''; s.overflowWrap = d.prose ? 'anywhere' : ''; "
        "s.fontFamily = d.prose ? 'sans-serif' : ''; "
        "if (d.prose) { for (const piece of source.split(/(\\$[^$]+\\$)/)) { "
        "if (piece.length > 2 && piece.startsWith('$') && piece.endsWith('$')) { "
        "const span = document.createElement('span'); "
        "try { katex.render(piece.slice(1, -1), span, { throwOnError: true }); } "
        "catch (e) { span.textContent = piece; } out.appendChild(span); "
        "} else { out.appendChild(document.createTextNode(piece)); } } return; } "
        "try { katex.render(source, out, { displayMode: d.displayMode, throwOnError: true }); "
        "} catch (e) { out.textContent = ''; } "
        "if (d.width > 0) { for (const e of out.querySelectorAll("
        "'.katex-display, .katex-display > .katex')) { "
        "e.style.whiteSpace = 'normal'; e.style.textAlign = 'left'; } "
        "for (const b of out.querySelectorAll('.katex-base')) { "
        "b.style.margin = '0.15em 0'; } } })(");
    const auto data = [&](const QString &text, const QString &colour, const QString &padding) {
        return scriptLiteral(Json {{"latex", text},
                                   {"displayMode", displayMode},
                                   {"fontSize", fontSize},
                                   {"colour", colour},
                                   {"padding", padding},
                                   {"prose", look.prose},
                                   {"width", look.width}});
    };
    QString literal = data(latex, look.colour, look.padding);
    if (literal == QLatin1String("null"))
        literal = data({}, Look {}.colour, Look {}.padding);
    return body + literal + QStringLiteral("); ");
}

QString MathImageRenderer::renderingPage(const QString &latex, bool displayMode, double fontSize)
{
    // A page without a view has no width of its own: the body gives it one, wide enough for a
    // formula on one line.
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">\n")
        + KaTeXWebPage::head
        + QStringLiteral("<style>html, body { margin: 0; padding: 0; background: transparent; "
                         "color: #000; } body { width: 1600px; } "
                         "#out { display: inline-block; padding: 4px 6px; "
                         "font-size: ")
        + decimalText(fontSize)
        + QStringLiteral("px; } .katex-display { margin: 0; }</style></head><body>"
                         "<span id=\"out\"></span><script>katex.render(")
        + scriptArray(latex)
        + QStringLiteral("[0], document.getElementById(\"out\"), { displayMode: ")
        + (displayMode ? QStringLiteral("true") : QStringLiteral("false"))
        + QStringLiteral(", throwOnError: true });</script></body></html>");
}
