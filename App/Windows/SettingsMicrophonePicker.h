#pragma once

#include "Platform/Microphones.h"

#include <QComboBox>
#include <functional>
#include <vector>

class SettingsHolder;

// The picker "Use" of the preferred microphone: "Automatic" (the empty uid) and then the sound
// server's inputs, read once when the picker first comes on screen. A stored uid that is not
// listed selects no row and keeps its value until the user picks one.
class MicrophonePicker : public QComboBox
{
    Q_OBJECT

public:
    using ListInputs = std::function<std::vector<Microphones::Device>()>;

    explicit MicrophonePicker(SettingsHolder &settings, ListInputs listInputs = {},
                              QWidget *parent = nullptr);

    const std::vector<Microphones::Device> &inputs() const { return m_inputs; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    SettingsHolder &m_settings;
    ListInputs m_listInputs;
    std::vector<Microphones::Device> m_inputs;
    bool m_listed = false;
};
