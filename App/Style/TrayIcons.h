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

// The application's own icon (the resource ":/Parlo/parlo.svg": the function sign and a sound
// wave on a rounded tile), drawn at `size` pixels.
QImage applicationImage(int size);
// The same at the sizes windows, task bars and the tray use.
QIcon applicationIcon();
// The icon's SVG text.
QByteArray applicationSvg();

} // namespace TrayIcons
