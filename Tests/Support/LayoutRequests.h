#pragma once

// Counts the layout passes asked for a widget or any widget inside it: a view at rest asks for
// none, so a count that keeps growing while nothing changes is a busy loop.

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
    // Runs the event loop for `milliseconds` and answers how many passes were asked meanwhile.
    int during(int milliseconds);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_root;
    int m_count = 0;
};
