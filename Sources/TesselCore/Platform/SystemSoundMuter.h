#pragma once

// Silences the built-in speaker while the user dictates and puts the sound back afterwards. What
// it muted is remembered under "mutedOutputDeviceUID" (the sink's name) in the given settings
// suite, so the next construction, after a crash or a forced quit, unmutes it. No call reports
// an error: whatever the sound server refuses leaves the speaker as it was. Main thread only.

#include "Interfaces/SoundMuter.h"

#include <QSettings>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class PulseServer;

class SystemSoundMuter : public SoundMuter
{
public:
    static inline const QString mutedDeviceKey = QStringLiteral("mutedOutputDeviceUID");

    // Undoes a mute an earlier run left in place before it returns.
    explicit SystemSoundMuter(std::shared_ptr<QSettings> defaults);
    SystemSoundMuter(std::shared_ptr<QSettings> defaults, std::shared_ptr<PulseServer> server);

    // Mutes the default output when it is the built-in speaker and nobody muted it yet.
    void muteForDictation() override;
    // Unmutes what muteForDictation muted; harmless when nothing is muted.
    void restore() override;

    // The server's index of the sink this muter silenced.
    std::optional<uint32_t> mutedDevice() const { return m_mutedDevice; }

private:
    void recover();
    void forgetMutedDevice();

    std::shared_ptr<QSettings> m_defaults;
    std::shared_ptr<PulseServer> m_server;
    std::optional<uint32_t> m_mutedDevice;
};
