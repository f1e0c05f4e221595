/*
 * Keeps a check box or combo box and one settings value in step in both directions. A user's
 * change is compared with the stored value, applied to a copy of the settings and set on the
 * holder; the holder's changed signal then redraws the control with its signals blocked. The
 * handlers capture the holder by reference, so it must outlive the controls.
 */
#include "Windows/SettingsBinding.h"

#include <QCheckBox>
#include <QSignalBlocker>

namespace SettingsBinding {

void bindSwitch(QCheckBox *box, SettingsHolder &holder, bool TesselSettings::*field)
{
    box->setChecked(holder.settings().*field);
    QObject::connect(box, &QCheckBox::toggled, box, [&holder, field](bool on) {
        // toggled also fires when code sets the box, so a value already stored is not written
        // again.
        if (holder.settings().*field == on)
            return;
        TesselSettings settings = holder.settings();
        settings.*field = on;
        holder.set(std::move(settings));
    });
    QObject::connect(&holder, &SettingsHolder::changed, box, [box, &holder, field] {
        const QSignalBlocker blocker(box);
        box->setChecked(holder.settings().*field);
    });
}

// The rows are rebuilt only if a label, value or count differs. A value without a row gives index
// -1, which clears the selection.
void fill(QComboBox *picker, const QList<Row> &rows, const QVariant &value)
{
    const QSignalBlocker blocker(picker);
    bool same = picker->count() == rows.size();
    for (int i = 0; same && i < rows.size(); ++i)
        same = picker->itemText(i) == rows[i].label && picker->itemData(i) == rows[i].value;
    if (!same) {
        picker->clear();
        for (const Row &row : rows)
            picker->addItem(row.label, row.value);
    }
    picker->setCurrentIndex(picker->findData(value));
}

void bindPicker(QComboBox *picker, SettingsHolder &holder,
                std::function<QList<Row>(const TesselSettings &)> rows,
                std::function<QVariant(const TesselSettings &)> read,
                std::function<void(TesselSettings &, const QVariant &)> write)
{
    const auto refresh = [picker, &holder, rows, read] {
        fill(picker, rows(holder.settings()), read(holder.settings()));
    };
    refresh();
    // activated fires for a user's pick only, so refilling the picker never writes.
    QObject::connect(picker, &QComboBox::activated, picker, [picker, &holder, read, write](int) {
        const QVariant value = picker->currentData();
        if (read(holder.settings()) == value)
            return;
        TesselSettings settings = holder.settings();
        write(settings, value);
        holder.set(std::move(settings));
    });
    QObject::connect(&holder, &SettingsHolder::changed, picker, refresh);
}

} // namespace SettingsBinding
