#pragma once

#include <QPushButton>

// A flat button of the main window's sidebar: its text at the leading edge with 12 pixels
// around it, in the window's text colour of the current appearance, and a focus ring for the
// keyboard. Drawn by itself rather than by a style sheet, whose colours would stay those of
// the moment it was polished.
class SidebarLink : public QPushButton
{
    Q_OBJECT

public:
    static constexpr int padding = 12;

    explicit SidebarLink(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
