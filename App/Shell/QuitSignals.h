#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// Turns SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C) into an orderly quit of the
// event loop, so that the work done at quit (unmuting the speaker) also runs then. One instance,
// alive while the event loop runs.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};
