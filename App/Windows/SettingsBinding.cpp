#include "Windows/SettingsBinding.h"

#include <QCheckBox>
#include <QSignalBlocker>

namespace SettingsBinding {

void bindSwitch(QCheckBox *box, AppModel &model, bool TesselSettings::*field)
{
    box->setChecked(model.settings().*field);
    QObject::connect(box, &QCheckBox::toggled, box, [&model, field](bool on) {
        if (model.settings().*field == on)
            return;
        TesselSettings settings = model.settings();
        settings.*field = on;
        model.setSettings(std::move(settings));
    });
    QObject::connect(&model, &AppModel::settingsChanged, box, [box, &model, field] {
        const QSignalBlocker blocker(box);
        box->setChecked(model.settings().*field);
    });
}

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

void bindPicker(QComboBox *picker, AppModel &model,
                std::function<QList<Row>(const TesselSettings &)> rows,
                std::function<QVariant(const TesselSettings &)> read,
                std::function<void(TesselSettings &, const QVariant &)> write)
{
    const auto refresh = [picker, &model, rows, read] {
        fill(picker, rows(model.settings()), read(model.settings()));
    };
    refresh();
    QObject::connect(picker, &QComboBox::activated, picker, [picker, &model, read, write](int) {
        const QVariant value = picker->currentData();
        if (read(model.settings()) == value)
            return;
        TesselSettings settings = model.settings();
        write(settings, value);
        model.setSettings(std::move(settings));
    });
    QObject::connect(&model, &AppModel::settingsChanged, picker, refresh);
}

} // namespace SettingsBinding
