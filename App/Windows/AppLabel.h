#pragma once

#include <QWidget>

class QLabel;
class RunningApplications;

// An application's icon and name for its desktop-file id; the id alone when the application is
// not installed.
class AppLabel : public QWidget
{
    Q_OBJECT

public:
    AppLabel(const QString &bundleID, const RunningApplications &applications,
             QWidget *parent = nullptr);

    // None when the application is not installed.
    QLabel *icon() const { return m_icon; }
    QLabel *name() const { return m_name; }

    static constexpr int iconSize = 18;

private:
    QLabel *m_icon = nullptr;
    QLabel *m_name;
};
