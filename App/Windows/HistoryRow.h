#pragma once

#include "DictationRecord.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <QWidget>
#include <functional>
#include <optional>

class ColoredLabel;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class RowAction;

// One dictation of the history list: its mode and time, the actions Copy, Fix… and Mark as
// wrong, what was heard, the result in readable form and, when that differs, the stored
// result. The list draws every row with one such widget and puts a live one over the row under
// the pointer, so its texts can be selected and its buttons pressed.
class HistoryRow : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryRow(QWidget *parent = nullptr);

    // `now` decides "Today" and "Yesterday"; `fix`, what the user wanted written instead, is
    // shown in place of the result.
    void setRecord(const DictationRecord &record, bool copied, const QDateTime &now,
                   const std::optional<QString> &fix = std::nullopt);
    const DictationRecord &record() const { return m_record; }
    bool copied() const { return m_copied; }

    // The parts, for the list and for tests.
    QLabel *modeLabel() const { return m_mode; }
    ColoredLabel *whenLabel() const { return m_when; }
    ColoredLabel *whereLabel() const { return m_where; }
    ColoredLabel *markedLabel() const { return m_marked; }
    ColoredLabel *heardLabel() const { return m_heard; }
    QLabel *readableLabel() const { return m_readable; }
    ColoredLabel *sourceLabel() const { return m_source; }
    RowAction *copyButton() const { return m_copy; }
    RowAction *fixButton() const { return m_fix; }
    RowAction *markWrongButton() const { return m_markWrong; }

    // "Today, 9:41 AM", "Yesterday, 9:41 AM" or the abbreviated date with the time.
    static QString when(const QDateTime &date, const QDateTime &now,
                        const QLocale &locale = QLocale(),
                        const QTimeZone &zone = QTimeZone::systemTimeZone());
    // Where the text went: "Clipboard" when it was left there, else the kind of place it was
    // written into; empty for the everyday default.
    static QString where(const DictationRecord &record);
    // How long each stage took, for the time's tooltip.
    static QString timing(const DictationRecord &record);
    // The result as text that reads as mathematics, on the process-wide KaTeX engine.
    static QString readable(const QString &output);
    // What a screen reader says for the row, drawn or live, focused or not: the result as it
    // reads (the wanted text after a fix), then what was heard.
    static QString spokenName(const DictationRecord &record, const std::optional<QString> &fix);
    // What it adds after the name: whether the row was fixed or marked wrong.
    static QString spokenDescription(const DictationRecord &record,
                                     const std::optional<QString> &fix);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

signals:
    void copyRequested();
    void fixRequested();
    void markWrongRequested();

private:
    // The actions beside the facts where both fit in `width`, else on a line of their own.
    void fitHeader(int width) const;

    DictationRecord m_record;
    bool m_copied = false;
    QLabel *m_mode;
    ColoredLabel *m_when;
    ColoredLabel *m_where;
    ColoredLabel *m_marked;
    RowAction *m_copy;
    RowAction *m_fix;
    RowAction *m_markWrong;
    QBoxLayout *m_header;
    QHBoxLayout *m_facts;
    QHBoxLayout *m_actions;
    ColoredLabel *m_heard;
    QLabel *m_readable;
    ColoredLabel *m_source;
};
