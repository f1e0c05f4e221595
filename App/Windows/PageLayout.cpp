/*
 * Stacks a setup page in one column: icon, title, lead, then the layout that takes the page's own
 * widgets, with spare height left at the bottom. The constructor builds all of it and decides from
 * the first lead text whether the lead shows; afterwards the page fills content() and may change
 * the title.
 */
#include "Windows/PageLayout.h"

#include "Style/ColoredLabel.h"
#include "Style/Symbols.h"
#include "Style/TextStyles.h"
#include "Style/Tint.h"

#include <QHash>
#include <QVBoxLayout>

QString PageLayout::glyph(const QString &symbol)
{
    static const QHash<QString, QString> setupGlyphs {
        {QStringLiteral("person.crop.circle"), QStringLiteral("\u263A")}, // ☺
        {QStringLiteral("mic"), QStringLiteral("\u25C9")}, // ◉
        {QStringLiteral("mic.fill"), QStringLiteral("\u25C9")},
        {QStringLiteral("waveform"), QStringLiteral("\u223F")}, // ∿
        {QStringLiteral("hand.point.up.left"), QStringLiteral("\u261D")}, // ☝
        {QStringLiteral("text.bubble"), QStringLiteral("\u275D")}, // ❝
        {QStringLiteral("x.squareroot"), QStringLiteral("\u221A")}, // √
        {QStringLiteral("checkmark.seal.fill"), QStringLiteral("\u2714")}, // ✔
        {QStringLiteral("checkmark.shield"), QStringLiteral("\u2713")}, // ✓
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("\u21B6")}, // ↶
        {QStringLiteral("arrow.right"), QStringLiteral("\u2192")}, // →
        {QStringLiteral("text.cursor"), QStringLiteral("\u2336")}, // ⌶
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("\u2750")}, // ❐
        {QStringLiteral("control"), QStringLiteral("\u2303")}, // ⌃
        {QStringLiteral("desktopcomputer"), QStringLiteral("\u25AD")}, // ▭
        {QStringLiteral("accessibility"), QStringLiteral("\u267F")}, // ♿
    };
    // The setup table wins and the shared glyph is the fallback: "mic" gives ◉ whatever Symbols
    // holds for it.
    return setupGlyphs.value(symbol, Symbols::glyph(symbol));
}

PageLayout::PageLayout(const QString &symbol, const QString &title, const QString &lead,
                       QWidget *parent)
    : QWidget(parent), m_title(new QLabel(title, this)),
      m_lead(new ColoredLabel(AppColors::secondaryText(), lead, this)), m_content(new QVBoxLayout)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto *icon = new QLabel(glyph(symbol), this);
    QFont iconFont = font();
    iconFont.setPixelSize(30);
    iconFont.setWeight(QFont::Medium);
    icon->setFont(iconFont);
    // Glyphs may come from fallback fonts of differing heights; the fixed height keeps the title
    // from shifting between pages.
    icon->setFixedHeight(36);
    tint(icon, AppColors::accentText(), {QPalette::WindowText});
    icon->setAccessibleName({}); // decoration only
    column->addWidget(icon);

    QFont titleFont = font();
    titleFont.setPixelSize(26);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setWordWrap(true);
    column->addWidget(m_title);

    m_lead->setFont(TextStyles::font(TextStyle::body));
    m_lead->setWordWrap(true);
    // The column skips a hidden label together with its spacing, so an empty lead leaves no gap.
    m_lead->setVisible(!lead.isEmpty());
    column->addWidget(m_lead);

    m_content->setSpacing(14);
    // Added to the column's spacing, this starts the content 16 + 6 = 22 pixels below the lead.
    m_content->setContentsMargins(0, 6, 0, 0);
    // The layout was created without a parent; from here the column owns it, and widgets added to
    // it become children of this page.
    column->addLayout(m_content);
    column->addStretch(1);
}

void PageLayout::setTitle(const QString &title)
{
    m_title->setText(title);
}
