#pragma once

// Counts the layout passes asked for a widget or any widget inside it: a view at rest asks for
// none, so one that never stops asking while nothing changes is in a busy loop.

#include <QObject>
#include <QPointer>
#include <QWidget>

class LayoutRequestCount : public QObject
{
public:
    // Counts from now until it goes away.
    explicit LayoutRequestCount(QWidget &root);
    ~LayoutRequestCount() override;
    LayoutRequestCount(const LayoutRequestCount &) = delete;
    LayoutRequestCount &operator=(const LayoutRequestCount &) = delete;

    int count() const { return m_count; }
    // Runs the event loop until `quietTurns` turns of it in a row ask for no pass (at rest), or
    // `timeoutMs` go by (asking on and on); answers whether the widget came to rest.
    bool settles(int quietTurns = 20, int timeoutMs = 30000);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_root;
    int m_count = 0;
};
