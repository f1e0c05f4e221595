#pragma once

// Makes a top-level widget a floating panel: frameless, above other windows, on every
// workspace, out of the taskbar and the pager, shown without taking focus. Qt's window flags
// cover most of it; on X11 this also writes what Qt leaves out: _NET_WM_STATE_ABOVE, _STICKY,
// _SKIP_TASKBAR, _SKIP_PAGER and _NET_WM_DESKTOP 0xFFFFFFFF (all workspaces), each time the
// panel is shown. Without a compositing manager, translucency cannot show, so the panel is cut
// to its shape with a mask instead. On other platforms only the Qt flags apply.
//
// Owned by the panel (a child object). Main thread only.

#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

class X11PanelWindow : public QObject
{
    Q_OBJECT

public:
    // Sets the panel's window flags; call before the panel is first shown. `takesFocus`: the
    // panel may become the active window when asked (the result editor); others never do.
    explicit X11PanelWindow(QWidget *panel, bool takesFocus = false);

    // Click-through: pointer events pass to the windows below (Qt::WindowTransparentForInput).
    void setClickThrough(bool clickThrough);
    bool isClickThrough() const;
    // The panel's visible shape in widget coordinates. Used as a window mask when nothing
    // composites; with a compositor the translucent background draws it and no mask is set.
    void setShape(const QPainterPath &shape);

    // A compositing manager runs (_NET_WM_CM_Sn has an owner). Off X11: true (Wayland always
    // composites, the offscreen platform renders with alpha).
    static bool compositing();
    static bool onX11();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyShape();
    void writeWindowState();
    void requestWindowState();

    QPointer<QWidget> m_panel;
    QPainterPath m_shape;
};
