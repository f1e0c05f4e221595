#include "Windows/HintField.h"

#include "Windows/Placeholder.h"

HintField::HintField(const QString &label, const QString &hint, QWidget *parent)
    : QLineEdit(parent), m_placeholder(new Placeholder(this, hint, font()))
{
    // The platform draws no prompt of its own; the Placeholder does.
    setPlaceholderText({});
    setAccessibleName(label);
}
