#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <memory>

// One running Parlo per user session. A later launch hands its arguments to the running one
// over a socket in $XDG_RUNTIME_DIR (only the same user may connect) and ends; the running one
// reports them through `launchedAgain`. This is how launching from the desktop reaches the
// application where there is no tray, and how parlo: addresses come back from the browser.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // The socket's path: $XDG_RUNTIME_DIR/parlo.socket, or a per-user name in the temporary
    // folder when the session has no runtime folder.
    static QString socketPath();

    explicit SingleInstance(QString path = socketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Hands `arguments` to a running instance; true when one took them (within 3 seconds). Else
    // this process becomes the running instance and listens; false.
    bool forwardOrListen(const QStringList &arguments);

    bool isListening() const { return m_server && m_server->isListening(); }

signals:
    void launchedAgain(const QStringList &arguments);

private:
    bool forward(const QStringList &arguments) const;
    void accept();

    QString m_path;
    std::unique_ptr<QLocalServer> m_server;
};
