#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// Frames a setup page: its symbol, title and lead over the page's own content.
class PageLayout : public QWidget
{
    Q_OBJECT

public:
    PageLayout(const QString &symbol, const QString &title, const QString &lead,
               QWidget *parent = nullptr);

    // Where the page adds its content, 14 points apart.
    QVBoxLayout *content() const { return m_content; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *leadLabel() const { return m_lead; }
    void setTitle(const QString &title);

    // The glyph for a symbol name, with the setup pages' own symbols besides the shared ones.
    static QString glyph(const QString &symbol);

private:
    QLabel *m_title;
    QLabel *m_lead;
    QVBoxLayout *m_content;
};
