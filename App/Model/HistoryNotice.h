#pragma once

// Where the views of the history hear that one of them cleared it: the settings window, the
// History window and the main window's pages each reload on `cleared`. Main thread only.

#include <QObject>

class HistoryNotice : public QObject
{
    Q_OBJECT

public:
    explicit HistoryNotice(QObject *parent = nullptr);

signals:
    // A window cleared the history.
    void cleared();
};
