/*
 * Holds the text being edited and sorts its changes into typed and spoken ones. voiceEdited marks
 * its text before calling setText, which stores it, tells listeners and then lets track use up the
 * mark instead of setting m_typed.
 */
#include "Panels/ResultEditorModel.h"

#include <QWidget>

ResultEditorModel::ResultEditorModel(const QString &text, QObject *parent)
    : QObject(parent), m_text(text), m_original(text)
{ }

bool ResultEditorModel::takesDictation() const
{
    return m_panel && m_panel->isVisible() && m_panel->isActiveWindow();
}

void ResultEditorModel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged(m_text);
    track(m_text);
}

void ResultEditorModel::track(const QString &value)
{
    if (m_voiceChange && *m_voiceChange == value) {
        m_voiceChange.reset();
        return;
    }
    // Going back to the opening text does not count as typing, but a flag set by an earlier change
    // stays set.
    if (value == m_original)
        return;
    m_typed = true;
}

void ResultEditorModel::voiceEdited(const QString &text)
{
    setMessage(std::nullopt);
    // An unchanged text fires no change, so nothing would ever clear the mark.
    if (text == m_text)
        return;
    m_voiceChange = text;
    setText(text);
}

void ResultEditorModel::voiceEditFailed(const QString &message)
{
    setMessage(message);
}

void ResultEditorModel::setMessage(std::optional<QString> message)
{
    if (m_message == message)
        return;
    m_message = std::move(message);
    emit messageChanged(m_message);
}
