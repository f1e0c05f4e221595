#pragma once

// The heads-up card's content: a white card 460 pixels wide whose rows follow the dictation
// controller's state (listening with a live level meter, a working line, a result with its notes,
// an equation waiting for Return or Escape, an error). The height follows the rows and goes to
// `resized` whenever it changes. The card's owner feeds it the controller's state, whether the
// last result can be clicked to change, and the live level; it hears of hovering and of a click
// that asks for the result editor.

#include "Dictation/DictationState.h"
#include "Panels/ReduceMotion.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class LevelMeter;
class MathView;
class MicrophoneLevel;
class QVBoxLayout;
class QVariantAnimation;

class HUDView : public QWidget
{
    Q_OBJECT

public:
    // `reduceMotion` is asked at every state change; by default the desktop's.
    explicit HUDView(std::function<void(int height)> resized = {}, QWidget *parent = nullptr,
                     ReduceMotion reduceMotion = {});

    static constexpr int cardWidth = 460;
    static constexpr int padding = 16;
    static constexpr int spacing = 10;
    static constexpr int cornerRadius = 14;
    static constexpr double backgroundOpacity = 0.97;
    static constexpr int stateChangeMs = 180;

    static const QString transcribingText;
    static const QString confirmingText;
    static const QString editableText;

    void setState(const DictationState &state);
    const DictationState &state() const { return m_state; }
    void setLastResultIsEditable(bool editable);
    bool lastResultIsEditable() const { return m_editable; }
    // The live level the meter follows while recording; only the meter redraws on a new level.
    void setMeter(MicrophoneLevel *meter);

    // The meter while recording, else null.
    LevelMeter *levelMeter() const { return m_levelMeter; }
    // The texts of the rows, in order (what a screen reader reads as the card).
    QStringList texts() const;
    // The laid-out height of the card.
    int cardHeight() const;
    // The card is clickable: a result the user can click to change.
    bool isClickable() const;
    // The rows show in their final form: a formula typeset (or shown as readable text), not an
    // empty place waiting for its picture.
    bool isSettled() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void hoveringChanged(bool hovering);
    // A click on a result that can be changed: the result editor should open.
    void editRequested();
    // The rows have become settled (see isSettled).
    void settled();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void rebuild();
    void addRow(QWidget *row);
    void addWorkingRow(const QString &text);
    void addResultRows();
    void reportHeight();
    void fadeIn();

    std::function<void(int)> m_resized;
    ReduceMotion m_reduceMotion;
    DictationState m_state;
    bool m_editable = false;
    QPointer<MicrophoneLevel> m_meter;
    QMetaObject::Connection m_meterConnection;
    QWidget *m_content;
    QVBoxLayout *m_rows;
    LevelMeter *m_levelMeter = nullptr;
    QPointer<MathView> m_math; // the result's formula, kept from one state to the next
    QVariantAnimation *m_fade;
    int m_reportedHeight = -1;
};
