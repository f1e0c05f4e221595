#pragma once

// Binds form controls to one field of the settings (SettingsHolder): a change is one
// read-modify-write of the whole settings value, and the control follows them when the settings
// change elsewhere.

#include "Model/SettingsHolder.h"

#include <QComboBox>
#include <QVariant>
#include <functional>

class QCheckBox;

namespace SettingsBinding {

// A row of a picker: the label shown and the value stored.
struct Row
{
    QString label;
    QVariant value;
};

// A switch bound to a Boolean field.
void bindSwitch(QCheckBox *box, SettingsHolder &holder, bool TesselSettings::*field);

// A picker whose rows come from `rows` (asked again on every settings change, so a row list
// that depends on other fields stays current), selecting the row whose value `read` gives; no
// row is selected when none matches. Picking a row calls `write` and assigns the result.
void bindPicker(QComboBox *picker, SettingsHolder &holder,
                std::function<QList<Row>(const TesselSettings &)> rows,
                std::function<QVariant(const TesselSettings &)> read,
                std::function<void(TesselSettings &, const QVariant &)> write);

// Shows `rows` in `picker` and selects the row holding `value` (none when absent), without
// announcing the change.
void fill(QComboBox *picker, const QList<Row> &rows, const QVariant &value);

} // namespace SettingsBinding
