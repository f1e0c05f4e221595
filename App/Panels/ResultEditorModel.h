#pragma once

// The state of one pass of the result editor, and the editor as the dictation controller sees it
// (ResultEditing): the text, a voice edit's failure message, and whether the user typed a change.
// A voice edit replaces the text without counting as typed. Main thread only.

#include "Insertion/ResultEditing.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QWidget;

class ResultEditorModel : public QObject, public ResultEditing
{
    Q_OBJECT

public:
    explicit ResultEditorModel(const QString &text, QObject *parent = nullptr);

    const QString &text() const { return m_text; }
    // A new value of the text (the field's edits and voice edits both come through here); runs
    // the typed-change rule for every real change.
    void setText(const QString &text);
    const std::optional<QString> &message() const { return m_message; }
    bool typed() const { return m_typed; }
    const QString &original() const { return m_original; }
    QWidget *panel() const { return m_panel; }
    void setPanel(QWidget *panel) { m_panel = panel; }
    const std::optional<QString> &voiceChange() const { return m_voiceChange; }

    QString editorText() const override { return m_text; }
    bool takesDictation() const override;
    void voiceEdited(const QString &text) override;
    void voiceEditFailed(const QString &message) override;

signals:
    void textChanged(const QString &text);
    void messageChanged(const std::optional<QString> &message);

private:
    void track(const QString &value);
    void setMessage(std::optional<QString> message);

    QString m_text;
    std::optional<QString> m_message;
    bool m_typed = false;
    QString m_original;
    QPointer<QWidget> m_panel;
    std::optional<QString> m_voiceChange;
};
