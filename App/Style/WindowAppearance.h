#pragma once

#include <QObject>

class DesktopColorScheme;

// One appearance for every window: the application's palette is the dark one while the desktop
// prefers dark, and the light one otherwise (no preference, no portal), so a window and
// everything in it, text colours included, always share one appearance. Follows changes of the
// preference. Also gives the application its style. Main thread only.
class WindowAppearance : public QObject
{
    Q_OBJECT

public:
    explicit WindowAppearance(DesktopColorScheme &scheme, QObject *parent = nullptr);

private:
    void apply();

    DesktopColorScheme &m_scheme;
};
