/*
 * Pairs each render error's kind with its reason and user-facing sentence, and turns a finished
 * formula image into clipboard data. The clipboard item offers the picture as HTML with the PNG
 * embedded and, when one can be had, as plain image/png, so a target can take the format it reads.
 */
#include "Platform/MathImageRenderer.h"

#include "Platform/MathImagePng.h"

#include <QImage>
#include <QMimeData>

// The parts of the renderer's vocabulary that need no web engine: the application uses them with
// pictures drawn in parlo-formulas.

// The heaviest formulas of this length stay under 600 MB across the renderer's processes.
const qsizetype MathImageRenderer::maxLatexLength = 12'000;

MathImageRenderer::RenderError MathImageRenderer::RenderError::renderFailed(const QString &reason)
{
    return RenderError(Kind::renderFailed, reason);
}

MathImageRenderer::RenderError MathImageRenderer::RenderError::rendererLost(const QString &reason)
{
    return RenderError(Kind::rendererLost, reason);
}

MathImageRenderer::RenderError MathImageRenderer::RenderError::resourcesMissing()
{
    return RenderError(Kind::resourcesMissing, {});
}

QString MathImageRenderer::RenderError::description() const
{
    switch (m_kind) {
    case Kind::renderFailed:
    case Kind::rendererLost:
        return QStringLiteral("Could not render the formula: ") + m_reason;
    case Kind::resourcesMissing:
        return QStringLiteral("KaTeX resources are missing from the app bundle.");
    }
    return {};
}

std::unique_ptr<QMimeData> MathImageRenderer::pasteboardItem(const Image &image,
                                                             const QString &latex)
{
    QString alt = latex;
    // The ampersand goes first, or the entities added after it would be escaped again: `a<b` gives
    // `a&lt;b`, but with the ampersand last it would end as `a&amp;lt;b`. Quotes are escaped
    // because the text sits inside a double-quoted attribute.
    alt.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'"', QStringLiteral("&quot;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"));
    const QString html = QStringLiteral("<meta charset=\"utf-8\"><img src=\"data:image/png;base64,")
        + QString::fromLatin1(image.png.toBase64()) + QStringLiteral("\" width=\"")
        + QString::number(int(image.size.width())) + QStringLiteral("\" height=\"")
        + QString::number(int(image.size.height())) + QStringLiteral("\" alt=\"") + alt
        + QStringLiteral("\">");

    auto item = std::make_unique<QMimeData>();
    item->setHtml(html);
    // The PNG is decoded and converted here only when the image brings no point-sized one.
    const QByteArray png = !image.pointSizedPng.isEmpty()
        ? image.pointSizedPng
        : MathImagePng::pointSized(QImage::fromData(image.png, "PNG"), image.size);
    // With no bytes the format is left out, and the item carries the HTML alone.
    if (!png.isEmpty())
        item->setData(QStringLiteral("image/png"), png);
    return item;
}
