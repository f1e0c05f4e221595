#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

// The tray symbols and the application icon, drawn in code so that they need no icon theme.
namespace TrayIcons {

// The icon for a tray symbol name ("function", "waveform.circle.fill", "ellipsis.circle",
// "exclamationmark.circle"); an unknown name draws "function".
QIcon icon(const QString &symbol);
QImage image(const QString &symbol, int size);

// The application's own icon: the function sign on a rounded tile.
QImage applicationImage(int size);

} // namespace TrayIcons
