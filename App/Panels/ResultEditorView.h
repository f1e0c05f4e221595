#pragma once

// The result editor's card: a title with the live status of a voice edit, a math preview when
// the text holds mathematics, the text field, a voice edit's failure, a hint, a note when the
// old result cannot be taken back, and Cancel / Replace (or Insert). It reports its height to
// `resized` whenever that changes. Main thread only.

#include "Dictation/DictationState.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class CardButton;
class DictationController;
class MathView;
class PanelLabel;
class ProgressRing;
class QLabel;
class QPlainTextEdit;
class ResultEditorModel;
class SymbolRow;

class ResultEditorView : public QWidget
{
    Q_OBJECT

public:
    // `talkKeyName`: the display name of the settings' talk key; `controller` gives the state.
    ResultEditorView(std::shared_ptr<ResultEditorModel> editor, bool inPlace,
                     std::optional<QString> destination, std::function<void()> replace,
                     std::function<void()> cancel, std::function<void(int height)> resized,
                     QString talkKeyName, QPointer<DictationController> controller,
                     QWidget *parent = nullptr);
    ~ResultEditorView() override;

    static constexpr int cardWidth = 460;
    static constexpr int padding = 14;
    static constexpr int spacing = 10;
    static constexpr int cornerRadius = 14;
    static constexpr int fieldMinimum = 44;
    static constexpr int fieldMaximum = 110;
    static const QString title;
    static const QString openedAnnouncement;

    static QString hint(const QString &talkKeyName);
    static QString note(const std::optional<QString> &destination);

    bool hasMath() const;
    // "Listening", "Changing it", or none.
    std::optional<QString> status() const;

    QPlainTextEdit *field() const { return m_field; }
    CardButton *primaryButton() const { return m_primary; }
    CardButton *cancelButton() const { return m_cancel; }
    MathView *preview() const { return m_preview; }
    SymbolRow *messageRow() const { return m_message; }
    PanelLabel *hintLabel() const { return m_hint; }
    QWidget *noteRow() const { return m_note; }
    PanelLabel *statusLabel() const { return m_status; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void fieldEdited();
    void modelChanged();
    void fitField();
    void reportHeight();

    std::shared_ptr<ResultEditorModel> m_editor;
    bool m_inPlace;
    std::optional<QString> m_destination;
    std::function<void()> m_replace;
    std::function<void()> m_cancelAction;
    std::function<void(int)> m_resized;
    QPointer<DictationController> m_controller;
    int m_reported = -1;
    bool m_focusedOnce = false;

    PanelLabel *m_status;
    ProgressRing *m_ring;
    MathView *m_preview = nullptr;
    QPlainTextEdit *m_field;
    SymbolRow *m_message;
    PanelLabel *m_hint;
    QWidget *m_note = nullptr;
    CardButton *m_cancel;
    CardButton *m_primary;
};
