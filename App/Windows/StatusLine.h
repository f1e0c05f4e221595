#pragma once

#include <QString>
#include <QWidget>

class ColoredLabel;
class QLabel;

// Whether a requirement is met: a filled check and `doneText` in the success colour, or a dotted
// circle and `waitingText` in the secondary colour.
class StatusLine : public QWidget
{
    Q_OBJECT

public:
    StatusLine(bool done, QString doneText, QString waitingText, QWidget *parent = nullptr);

    bool done() const { return m_done; }
    void setDone(bool done);
    void setTexts(const QString &doneText, const QString &waitingText);
    // The text shown now.
    QString text() const;
    QString symbol() const; // "checkmark.circle.fill" or "circle.dotted"

private:
    void refresh();

    bool m_done;
    QString m_doneText;
    QString m_waitingText;
    ColoredLabel *m_doneIcon;
    ColoredLabel *m_doneLabel;
    ColoredLabel *m_waitingIcon;
    ColoredLabel *m_waitingLabel;
};
