#pragma once

// A session bus of its own (a private dbus-daemon) with a Secret Service in trouble on it, for
// the keyring's failure cases; the desktop's own gnome-keyring stays as it is. The service
// answers as its mode says: `absent`, nobody owns the name (a stopped keyring, nothing to start);
// `silent`, every call is held unanswered (a hung keyring, or one whose start the bus waits
// for) until answerAll; `refusing`, every call gets an error, after `delay` (a locked or broken
// keyring; with a delay, a slow one). Point DBUS_SESSION_BUS_ADDRESS at `address` before the
// first keyring call of the process. Its calls are answered on the thread that made it, which
// must run an event loop.

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <atomic>
#include <chrono>
#include <mutex>

class StandInSecretService : public QDBusVirtualObject
{
public:
    enum class Mode { absent, silent, refusing };

    explicit StandInSecretService(Mode mode,
                                  std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~StandInSecretService() override;
    StandInSecretService(const StandInSecretService &) = delete;
    StandInSecretService &operator=(const StandInSecretService &) = delete;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &) const override { return {}; }

    // Answers every held call with an error, as a keyring that comes back and refuses.
    void answerAll();

    QString address;
    bool ready = false;
    std::atomic<int> calls = 0;

private:
    const Mode m_mode;
    const std::chrono::milliseconds m_delay;
    const QString m_connectionName;
    QProcess m_daemon;
    std::mutex m_mutex;
    QList<QDBusMessage> m_held;
};
