#pragma once

// Keeps one running Parlo per user: two would rewrite the history and correction files side by
// side and lose records. The first process holds an flock on "instance.lock" and listens on
// "instance.socket", both in a private folder ($XDG_RUNTIME_DIR/parlo, mode 0700); a later
// process finds the lock taken, hands its command line to the first over the socket and exits.
// The first accepts a request only from a peer of its own user (SO_PEERCRED). Main thread only.

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // A request larger than this is dropped.
    static constexpr qint64 maximumRequestBytes = 64 * 1024;
    static constexpr int timeoutMs = 2000;
    // How long a later process waits for the first to answer while that one holds the lock: the
    // first answers once its event loop runs, which a busy machine may take many seconds to reach.
    static constexpr int handOverLimitMs = 60000;

    // $XDG_RUNTIME_DIR/parlo, or else "Parlo/instance" in this user's caches folder.
    static QString defaultFolder();

    // Whether another process holds the lock in `folder` now. Any thread, also before the
    // application object exists; the lock is only tried, never kept.
    static bool heldByAnother(const QString &folder = defaultFolder());

    explicit SingleInstance(QString folder = defaultFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and starts listening: true for the first instance. False when another
    // process holds the lock, or when the folder is not safe to use (then `failure` says why
    // and nothing is listened on).
    bool acquire();
    // The later instance: sends its arguments to the first; true once they were delivered. While
    // the first holds the lock it is waited for (it may not listen or answer yet), up to
    // handOverLimitMs; false at once when the lock is free (the first has ended).
    bool forward(const QStringList &arguments);

    const QString &folder() const { return m_folder; }
    QString failure() const { return m_failure; }

signals:
    // The command line of a later instance (its arguments after the program path).
    void requested(const QStringList &arguments);

private:
    bool prepareFolder();
    void accept();
    void read(QLocalSocket *socket);

    QString m_folder;
    QString m_failure;
    int m_lock = -1;
    QLocalServer *m_server = nullptr;
};
