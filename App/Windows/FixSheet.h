#pragma once

#include "DictationRecord.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

// The sheet in which the user writes what a result should have been. It stores nothing: Save
// fix hands the text, exactly as typed, to `saved`; Cancel, Escape and closing emit `cancelled`.
class FixSheet : public QDialog
{
    Q_OBJECT

public:
    explicit FixSheet(const DictationRecord &record, QWidget *parent = nullptr);

    const DictationRecord &record() const { return m_record; }
    QString wanted() const;
    QPlainTextEdit *editor() const { return m_editor; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }

    // Save fix is offered for a non-blank text that differs from the stored output.
    static bool canSave(const QString &wanted, const QString &output);

signals:
    void saved(const QString &wanted);
    void cancelled();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void updateSave();

    DictationRecord m_record;
    QPlainTextEdit *m_editor;
    QPushButton *m_save;
    QPushButton *m_cancel;
};
