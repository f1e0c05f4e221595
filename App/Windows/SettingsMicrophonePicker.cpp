#include "Windows/SettingsMicrophonePicker.h"

#include "AppModel.h"
#include "Windows/SettingsBinding.h"

MicrophonePicker::MicrophonePicker(AppModel &model, ListInputs listInputs, QWidget *parent)
    : QComboBox(parent), m_model(model), m_listInputs(std::move(listInputs))
{
    if (!m_listInputs)
        m_listInputs = [] { return Microphones::inputs(); };
    setAccessibleName(tr("Use"));
    refresh();
    connect(this, &QComboBox::activated, this, [this](int) {
        const QString uid = currentData().toString();
        if (m_model.settings().microphoneUID == uid)
            return;
        TesselSettings settings = m_model.settings();
        settings.microphoneUID = uid;
        m_model.setSettings(std::move(settings));
    });
    connect(&m_model, &AppModel::settingsChanged, this, &MicrophonePicker::refresh);
}

void MicrophonePicker::showEvent(QShowEvent *event)
{
    if (!m_listed) {
        m_listed = true;
        m_inputs = m_listInputs();
        refresh();
    }
    QComboBox::showEvent(event);
}

void MicrophonePicker::refresh()
{
    QList<SettingsBinding::Row> rows {{tr("Automatic"), QString()}};
    for (const Microphones::Device &device : m_inputs)
        rows.append({device.name, device.uid});
    SettingsBinding::fill(this, rows, m_model.settings().microphoneUID);
}
