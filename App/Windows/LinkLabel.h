#pragma once

#include <QLabel>
#include <QUrl>

// A link to a web page, in the accent text colour of the appearance where it is drawn. The
// colour goes into the link's text at each draw: rich text keeps the colour it was built with.
// Tab reaches it, with a focus ring, and Return opens it; a screen reader finds a link.
class LinkLabel : public QLabel
{
    Q_OBJECT

public:
    LinkLabel(const QString &text, const QUrl &page, QWidget *parent = nullptr);

    const QUrl &page() const { return m_page; }

protected:
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void build(const QColor &colour);

    QString m_text;
    QUrl m_page;
    QColor m_colour;
};
