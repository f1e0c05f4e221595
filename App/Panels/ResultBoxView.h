#pragma once

// The result card's content: why a finished result was left on the clipboard instead of typed,
// the text in an editable box, a 20-second countdown ring, and Close / Done / Copy edit. An edit
// (a change beyond white space at the ends) is put on the clipboard and learned when the card is
// finished or when the user copies it; the countdown pauses under the pointer, while the box has
// the keyboard in the key panel and for good once the edit was copied, and starts again at 20 s
// at every change of the text. The countdown ticks only while the card is on screen.
//
// The countdown and the delayed close run on the injected clock. Main thread only.

#include "Dictation/DictationState.h"
#include "Learning/EditLesson.h"
#include "Support/AsyncClock.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class CardButton;
class PanelLabel;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class ResultCardHost;

// The countdown ring: a track, the part of the time left, and the whole seconds left.
class Countdown : public QWidget
{
    Q_OBJECT

public:
    explicit Countdown(QWidget *parent = nullptr);

    static constexpr int side = 24;
    static constexpr double lineWidth = 2.5;

    void set(double remaining, double total, bool paused);
    double remaining() const { return m_remaining; }
    bool paused() const { return m_paused; }
    // "Paused", or "Closes in N seconds".
    QString label() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_remaining = 20;
    double m_total = 20;
    bool m_paused = false;
};

class ResultBoxView : public QWidget
{
    Q_OBJECT

public:
    struct ReasonTexts
    {
        QString icon; // symbol name
        QColor colour;
        QString line;
        QString announcement;
    };

    // Without a host nothing is learned and nothing opens.
    ResultBoxView(Placement placement, std::function<void()> close,
                  std::shared_ptr<ResultCardHost> host,
                  std::shared_ptr<Clock> clock = Clock::real(), QWidget *parent = nullptr);
    ~ResultBoxView() override;

    static constexpr int cardWidth = 320;
    static constexpr int padding = 12;
    static constexpr int spacing = 8;
    static constexpr int cornerRadius = 14;
    static constexpr double total = 20;
    static constexpr double tickSeconds = 0.1;
    static constexpr double learnedCloseSeconds = 2.0;
    static constexpr double copiedCloseSeconds = 0.7;
    static const QString title;

    static ReasonTexts texts(Placement::Reason reason);

    const Placement &placement() const { return m_placement; }
    QString text() const;
    double remaining() const { return m_remaining; }
    bool hovering() const { return m_hovering; }
    bool editing() const;
    bool copied() const { return m_copied; }
    const std::optional<EditLesson> &learned() const { return m_learned; }
    bool edited() const;
    bool paused() const;
    bool isFinished() const { return m_finished; }

    // The learned row's text, none when the row is absent.
    std::optional<QString> learnedLine() const;

    // The key that brings the card to the front with its text box focused, as the card says it.
    static inline const QString keyboardShortcut = QStringLiteral("Ctrl+Alt+E");
    // The text box takes the keyboard focus (the countdown pauses while it has it).
    void focusText();

    // Take what the user left in the box and close (Close, Done, the countdown's end).
    void finish();
    // Copy the edit, learn from it, close shortly after (Copy edit).
    void copy();
    void setHovering(bool hovering);

    QPlainTextEdit *textBox() const { return m_box; }
    CardButton *primaryButton() const { return m_primary; }
    CardButton *closeButton() const { return m_closeButton; }
    QPushButton *allowButton() const { return m_allow; }
    Countdown *countdown() const { return m_countdown; }
    PanelLabel *reasonLabel() const { return m_reason; }
    PanelLabel *learnedLabel() const { return m_learnedLabel; }

signals:
    // The card's laid-out height changed (a taller box, the learned row).
    void heightChanged(int height);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void tick();
    void scheduleTick();
    void textChanged();
    void refresh();
    void fitBox();
    void writeClipboard() const;
    void reportHeight();

    Placement m_placement;
    std::function<void()> m_close;
    std::shared_ptr<ResultCardHost> m_host;
    std::shared_ptr<Clock> m_clock;
    double m_remaining = total;
    bool m_hovering = false;
    bool m_copied = false;
    bool m_finished = false;
    std::optional<EditLesson> m_learned;
    int m_reportedHeight = -1;
    std::unique_ptr<ClockTimer> m_tick;
    std::unique_ptr<ClockTimer> m_delayedClose;

    PanelLabel *m_reason;
    Countdown *m_countdown;
    QPlainTextEdit *m_box;
    PanelLabel *m_learnedLabel;
    QPushButton *m_allow = nullptr;
    CardButton *m_closeButton;
    CardButton *m_primary;
};
