#pragma once

// The window of the result card and of the result editor: frameless, above every window and on
// every workspace, out of the taskbar. Unlike the bar and the heads-up card it may take the
// keyboard: the card when the user clicks into it, the editor when it opens. Its content view
// fills it; the panel takes the content's size when the owner presents it.
//
// A content view is replaced or removed with deleteLater(), never deleted at once: the request
// usually comes from inside one of that view's own slots.

#include <QPointer>
#include <QWidget>

class X11PanelWindow;

class ResultBoxPanel : public QWidget
{
    Q_OBJECT

public:
    ResultBoxPanel();

    static constexpr int defaultWidth = 320;
    static constexpr int defaultHeight = 160;

    // Hosts `view`; the previous content view, if any, goes.
    void setContentView(QWidget *view);
    void removeContentView();
    QWidget *contentView() const { return m_view; }

private:
    X11PanelWindow *m_window;
    QPointer<QWidget> m_view;
};
