#include "Windows/SettingsForm.h"

#include "Style/ColoredLabel.h"
#include "Windows/WheelGuard.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QScrollArea>
#include <QVBoxLayout>

namespace SettingsForm {

Section section(const QString &title, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    auto *outer = new QVBoxLayout(box);
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // The window is narrow: a long label puts its field on the next line.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    outer->addLayout(form);
    return {box, form};
}

void addFooter(const Section &section, const QString &text)
{
    auto *footer = new ColoredLabel(AppColors::secondaryText(), text, section.box);
    footer->setWordWrap(true);
    footer->setObjectName(QStringLiteral("footer"));
    static_cast<QVBoxLayout *>(section.box->layout())->addWidget(footer);
}

QWidget *scrolling(QWidget *content)
{
    // The margin and the room between sections that the desktop's own windows keep.
    if (QLayout *layout = content->layout()) {
        layout->setContentsMargins(margin, margin, margin, margin);
        layout->setSpacing(margin);
    }
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page's controls take the focus, not the area around them; it scrolls to them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    guardWheel(scroll);
    return scroll;
}

} // namespace SettingsForm
