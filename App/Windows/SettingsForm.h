#pragma once

// The sections of a settings tab: a titled group of form rows with an optional footer.

#include <QString>

class QFormLayout;
class QGroupBox;
class QWidget;

namespace SettingsForm {

struct Section
{
    QGroupBox *box;
    QFormLayout *form;
};

Section section(const QString &title, QWidget *parent);
// A wrapping footer in the secondary text colour below the section's rows.
void addFooter(const Section &section, const QString &text);
// Between a tab's frame and its sections, and between two sections.
constexpr int margin = 12;

// A tab's content in a frameless area that scrolls vertically when the content is taller, with
// `margin` around and between its sections.
QWidget *scrolling(QWidget *content);

} // namespace SettingsForm
