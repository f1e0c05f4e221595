/*
 * Builds the practice page: a text box with one of three blocks below it. refresh chooses the
 * block from whether speech is ready and whether the box holds words, and it runs on each text
 * change and on speech model and formatter signals. The instruction above the box is kept apart
 * from that and follows the settings, since it names the talk key. The box gets its style on its
 * first Polish event, through the event filter, and the focus when the page shows.
 */
#include "Windows/OnboardingPages.h"

#include "Model/FormatterHolder.h"
#include "Model/SettingsHolder.h"
#include "Model/SpeechModelHolder.h"
#include "Style/ColoredLabel.h"
#include "Style/LiveStyleSheet.h"
#include "Style/ParloStyle.h"
#include "Windows/PageLayout.h"
#include "Windows/PracticeLine.h"
#include "Windows/StatusLine.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

using OnboardingPages::secondary;

TryItPage::TryItPage(SpeechModelHolder &speechModel, FormatterHolder &formatting,
                     SettingsHolder &settings, QWidget *parent)
    : QWidget(parent), m_speechModel(speechModel), m_formatting(formatting), m_settings(settings),
      m_box(new QPlainTextEdit(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *layout
        = new PageLayout(QStringLiteral("text.bubble"), QStringLiteral("Try it"), {}, this);
    column->addWidget(layout);

    QFont boxFont = m_box->font();
    boxFont.setPixelSize(15);
    m_box->setFont(boxFont);
    m_box->setFixedHeight(96);
    m_box->setAccessibleName(QStringLiteral("Practice box"));
    // Dictation types line breaks, never tabs: Tab moves on to Back and Continue.
    m_box->setTabChangesFocus(true);
    // Installed while the page is being built, before the box can be shown, so that the filter
    // sees its first Polish event.
    m_box->installEventFilter(this);
    layout->content()->addWidget(m_box);

    m_done = new QWidget(this);
    auto *doneColumn = new QVBoxLayout(m_done);
    doneColumn->setContentsMargins(0, 0, 0, 0);
    doneColumn->setSpacing(14);
    doneColumn->addWidget(new StatusLine(true, QStringLiteral("That’s it."), {}, m_done));
    m_arrived = secondary({}, m_done);
    doneColumn->addWidget(m_arrived);
    m_empty = secondary(QStringLiteral("Nothing yet. Make sure the box is selected (it has a blue "
                                       "edge) before you press the key."),
                        this);
    m_waiting = new QWidget(this);
    auto *waitRow = new QHBoxLayout(m_waiting);
    waitRow->setContentsMargins(0, 0, 0, 0);
    waitRow->setSpacing(8);
    auto *spinner = new QProgressBar(m_waiting);
    // A range of 0 to 0 makes the bar a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setFixedSize(40, 8);
    waitRow->addWidget(spinner);
    waitRow->addWidget(secondary(QStringLiteral("The speech model is still getting ready. You "
                                                "can try this as soon as it is."),
                                 m_waiting),
                       1);
    for (QWidget *w : {m_done, m_empty, m_waiting})
        layout->content()->addWidget(w);

    // Connected only now that the blocks exist: refresh uses m_done, m_empty and m_waiting, which
    // hold no valid pointer until they are set above.
    connect(m_box, &QPlainTextEdit::textChanged, this, &TryItPage::refresh);
    connect(&m_speechModel, &SpeechModelHolder::stateChanged, this, &TryItPage::refresh);
    connect(&m_speechModel, &SpeechModelHolder::standInActiveChanged, this, &TryItPage::refresh);
    connect(&m_formatting, &FormatterHolder::formattingChanged, this, &TryItPage::refresh);
    // Rebuilt on every settings change, so a new talk key shows at once. refresh is not needed
    // there, as it reads no settings.
    const auto lead = [this, layout] {
        layout->leadLabel()->setText(
            QStringLiteral("Click in the box, hold ") + displayName(m_settings.settings().talkKey)
            + QStringLiteral(" and say: “the derivative of x squared is two x”. Let go when you "
                             "finish."));
        layout->leadLabel()->setVisible(true);
    };
    connect(&m_settings, &SettingsHolder::changed, this, lead);
    lead();
    refresh();
}

QString TryItPage::practice() const
{
    // Returns or spaces alone are no dictation.
    return m_box->toPlainText().trimmed();
}

void TryItPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The focus waits for the next turn of the event loop, after the show has been handled. With
    // the box as context, the call is dropped if the box is gone by then.
    QTimer::singleShot(0, m_box, [box = m_box] { box->setFocus(Qt::OtherFocusReason); });
}

bool TryItPage::eventFilter(QObject *watched, QEvent *event)
{
    // The outline follows the focus (2 points of accent when focused, else a hairline) and the
    // appearance; the rounded border and the text area share the field's colour.
    if (watched == m_box && event->type() == QEvent::Polish
        && !m_box->property("styled").isValid()) {
        // Marked before the style is set, so a further Polish event, even one during that call,
        // does not set it up twice.
        m_box->setProperty("styled", true);
        liveStyleSheet(m_box, [](const QWidget &box) {
            // The colours come from the parent's palette, since a style sheet can alter the
            // palette of the widget it is set on. A box without a parent uses the application's.
            const QPalette around
                = box.parentWidget() ? box.parentWidget()->palette() : QApplication::palette();
            const bool focused = box.hasFocus();
            // Border and padding add up to 9 pixels either way, 2 + 7 with focus and 1 + 8
            // without, so the text does not shift when the focus changes.
            return QStringLiteral("QPlainTextEdit { border: %1px solid %2; border-radius: 8px; "
                                  "padding: %3px; background: %4; color: %5; }")
                .arg(focused ? 2 : 1)
                .arg((focused ? AppColors::accentText().resolved(&box)
                              : ParloStyle::controlBorder(around))
                         .name())
                .arg(focused ? 7 : 8)
                .arg(around.color(QPalette::Base).name(), around.color(QPalette::Text).name());
        });
    }
    // The Polish event is passed on too: the filter only takes note of it and the box still
    // handles it.
    return QWidget::eventFilter(watched, event);
}

void TryItPage::refresh()
{
    const bool recognizer = m_speechModel.speechReady();
    const bool empty = !PracticeLine::hasWords(practice());
    // Exactly one block is chosen: m_done with speech ready and words in the box, m_empty with
    // speech ready and none, m_waiting otherwise, even if the user has already typed something.
    m_done->setVisible(recognizer && !empty);
    // Without words the old text stays in m_arrived, unseen because its parent m_done is hidden.
    // Only the off state passes true; unknown is treated like on.
    if (!empty)
        m_arrived->setText(PracticeLine::text(
            practice(), m_formatting.formatting() == FormatterHolder::Formatting::off));
    m_empty->setVisible(recognizer && empty);
    m_waiting->setVisible(!recognizer);
}
