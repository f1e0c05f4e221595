/*
 * Offers the input devices in a combo box and keeps its selection and the stored uid in step: a
 * pick is written to the settings holder, and a change there refills the rows.
 */
#include "Windows/SettingsMicrophonePicker.h"

#include "Model/SettingsHolder.h"
#include "Windows/SettingsBinding.h"

MicrophonePicker::MicrophonePicker(SettingsHolder &settings, ListInputs listInputs, QWidget *parent)
    : QComboBox(parent), m_settings(settings), m_listInputs(std::move(listInputs))
{
    if (!m_listInputs)
        m_listInputs = [] { return Microphones::inputs(); };
    setAccessibleName(tr("Use"));
    // No devices have been read yet, so "Automatic" is the only row until the first show.
    refresh();
    connect(this, &QComboBox::activated, this, [this](int) {
        const QString uid = currentData().toString();
        // Picking the row already stored writes nothing.
        if (m_settings.settings().microphoneUID == uid)
            return;
        TesselSettings settings = m_settings.settings();
        settings.microphoneUID = uid;
        m_settings.set(std::move(settings));
    });
    // Covers changes made elsewhere as well as this picker's own.
    connect(&m_settings, &SettingsHolder::changed, this, &MicrophonePicker::refresh);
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
    SettingsBinding::fill(this, rows, m_settings.settings().microphoneUID);
}
