/*
 * Builds the home page cards that mirror the permissions, the speech model, the dictation
 * controller and the settings. A card makes its widgets once, connects the change signals of its
 * parts to refresh() and then calls refresh() itself, so the first state shows without waiting for
 * a signal. refresh() reads the parts again instead of relying on what a signal carries, so the
 * order in which signals arrive does not matter. The cards hold their parts by reference, so the
 * parts have to outlive them.
 */
#include "Windows/HomePageCards.h"

#include "Dictation/DictationController.h"
#include "Model/PermissionsModel.h"
#include "Model/Presenter.h"
#include "Model/SettingsHolder.h"
#include "Model/SpeechModelHolder.h"
#include "Style/ColoredLabel.h"
#include "Style/Symbols.h"
#include "Style/TextStyles.h"
#include "Tessel.h"
#include "Windows/KeyCap.h"
#include "Windows/ModelStatus.h"
#include "Windows/OnboardingPages.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString keyName(const SettingsHolder &settings)
{
    return displayName(settings.settings().talkKey);
}

// Starts with no text; the caller sets it, either once or in its refresh().
ColoredLabel *wrapping(const DynamicColor &color, QWidget *parent)
{
    auto *text = new ColoredLabel(color, {}, parent);
    text->setWordWrap(true);
    text->setFont(TextStyles::font(TextStyle::body));
    return text;
}

} // namespace

StatusDot::StatusDot(QWidget *parent) : QWidget(parent), m_color(&AppColors::warningText())
{
    setFixedSize(8, 8);
}

// Keeps the address of the colour, not a copy, so the colour passed in has to outlive the dot. A
// temporary would leave a dangling pointer for the next paint.
void StatusDot::setColor(const DynamicColor &color)
{
    m_color = &color;
    update();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour is resolved at each paint for this widget, so a changed appearance needs only a
    // repaint and no new setColor().
    painter.setBrush(m_color->resolved(this));
    painter.drawEllipse(QRectF(rect()));
}

namespace {

// The chip's padding around its text, and the space between the dot and the text.
constexpr int chipSide = 10;
constexpr int chipTopBottom = 4;
constexpr int chipGap = 6;

// A function and not a label's metrics, because the chip needs the height for its base class,
// before its label exists.
int chipLineHeight()
{
    return QFontMetrics(TextStyles::font(TextStyle::callout)).height();
}

} // namespace

// The corner radius is half the height of a chip with one line. With a line height of 16 it is 8 +
// 4 = 12, and the chip is 16 + 2 * 4 = 24 high.
StatusChip::StatusChip(PermissionsModel &permissions, SpeechModelHolder &speech,
                       Presenter &presenter, DictationController &controller, QWidget *parent)
    : CardFrame(parent, chipLineHeight() / 2.0 + chipTopBottom), m_permissions(permissions),
      m_speech(speech), m_presenter(presenter), m_controller(controller),
      m_dot(new StatusDot(this)),
      m_label(MainWindowLayout::label({}, TextStyles::font(TextStyle::callout), this))
{
    setCapsule(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(chipSide, chipTopBottom, chipSide, chipTopBottom);
    row->setSpacing(chipGap);
    // The dot stays beside the first line when the text takes more.
    auto *dotColumn = new QVBoxLayout;
    // The top margin centres the dot on the first line: with a line height of 16 and a dot of 8 it
    // is 4.
    dotColumn->setContentsMargins(0, (chipLineHeight() - m_dot->height()) / 2, 0, 0);
    dotColumn->addWidget(m_dot);
    dotColumn->addStretch(1);
    row->addLayout(dotColumn);
    // The text is never cut: a narrow row wraps it onto more lines.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_label->setWordWrap(true);
    // The label's own width hint is ignored by its size policy, so this is the limit that keeps a
    // narrow row from squeezing the text to nothing.
    m_label->setMinimumWidth(40);
    row->addWidget(m_label, 1);
    // Maximum makes the width from sizeHint() the upper limit: the chip may shrink and wrap, but
    // it does not stretch beyond its text on one line.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);

    for (auto signal :
         {&PermissionsModel::accessibilityGrantedChanged, &PermissionsModel::hotkeysActiveChanged,
          &PermissionsModel::microphoneGrantedChanged, &PermissionsModel::knownChanged})
        connect(&m_permissions, signal, this, &StatusChip::refresh);
    for (auto signal : {&SpeechModelHolder::stateChanged, &SpeechModelHolder::standInActiveChanged})
        connect(&m_speech, signal, this, &StatusChip::refresh);
    connect(&controller, &DictationController::stateChanged, this, &StatusChip::refresh);
    refresh();
}

bool StatusChip::isReady(const PermissionsModel &permissions, const SpeechModelHolder &speech)
{
    return permissions.accessibilityGranted() && permissions.hotkeysActive()
        && permissions.microphoneGranted() && speech.state() == ModelState::ready();
}

void StatusChip::refresh()
{
    using Kind = ModelState::Kind;
    const ModelState &model = m_speech.state();
    // Only ever turns on. It is updated before it is used below, so a model that is already ready
    // when the chip is made counts as settled. A later download, after the first model was ready
    // or failed, then shows its status at once instead of "is starting…".
    m_modelSettled |= model.kind() == Kind::ready || model.kind() == Kind::failed;
    m_ready = isReady(m_permissions, m_speech);
    // The model's own status shows while nothing else is under way and the keys are in order.
    const bool modelSpeaks = m_controller.state().kind() == DictationState::Kind::idle
        && m_permissions.accessibilityGranted() && m_permissions.hotkeysActive();
    // This affects only the dot's colour; the text is chosen separately.
    const bool modelOnItsWay = model.kind() == Kind::notLoaded || model.kind() == Kind::downloading
        || model.kind() == Kind::preparing;
    // Until the first check of the permissions answers, what is missing is not known yet; until
    // the model's first load gets going (a file on disk is checked first, and nothing is
    // downloaded yet), "Downloading speech model 0%" would say what is not happening.
    const bool firstLoadUnderWay = !m_modelSettled && modelSpeaks && !m_speech.standInActive()
        && (model.kind() == Kind::notLoaded
            || (model.kind() == Kind::downloading && model.progress() <= 0));
    const bool starting = !m_permissions.known() || firstLoadUnderWay;
    m_text = starting ? Tessel::name + QStringLiteral(" is starting…")
        : m_ready     ? QStringLiteral("Ready")
                      : m_presenter.statusText();
    // Grey while Parlo is getting ready by itself; the warning colour only where the user has
    // something to do or something failed.
    m_dot->setColor(m_ready                                          ? AppColors::successText()
                        : starting || (modelSpeaks && modelOnItsWay) ? AppColors::secondaryText()
                                                                     : AppColors::warningText());
    m_label->setText(m_text);
    setAccessibleName(m_text);
    // sizeHint() depends on m_text, so the layout has to be told to ask again; otherwise the chip
    // would keep the width of the previous text.
    updateGeometry();
}

// Adds up the row as the constructor lays it out, plus two spare pixels. A text 50 wide gives 10 +
// 8 + 6 + 50 + 2 + 10 = 86. A change to the margins or the spacing there has to be made here too.
QSize StatusChip::sizeHint() const
{
    const QFontMetrics metrics(m_label->font());
    const int width
        = chipSide + m_dot->width() + chipGap + metrics.horizontalAdvance(m_text) + 2 + chipSide;
    return {width, metrics.height() + 2 * chipTopBottom};
}

SetupBanner::SetupBanner(PermissionsModel &permissions, QWidget *parent)
    : CardFrame(parent, 10, Border::warning), m_permissions(permissions),
      m_message(wrapping(AppColors::secondaryText(), this)),
      m_continue(new QPushButton(QStringLiteral("Continue setup"), this))
{
    QHBoxLayout *row = warningRow(this);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(
        MainWindowLayout::label(QStringLiteral("Finish setting up"),
                                TextStyles::font(TextStyle::headline, QFont::DemiBold), this));
    column->addWidget(m_message);
    row->addLayout(column, 1);
    m_continue->setDefault(true);
    OnboardingPages::setProminent(m_continue, true);
    row->addWidget(m_continue, 0, Qt::AlignTop);
    // The banner only passes the click on; the page forwards it through its own setupAsked().
    connect(m_continue, &QPushButton::clicked, this, &SetupBanner::setupAsked);
    for (auto signal :
         {&PermissionsModel::accessibilityGrantedChanged, &PermissionsModel::hotkeysActiveChanged,
          &PermissionsModel::microphoneGrantedChanged, &PermissionsModel::knownChanged})
        connect(&m_permissions, signal, this, &SetupBanner::refresh);
    refresh();
}

bool SetupBanner::needed(const PermissionsModel &permissions)
{
    return !(permissions.accessibilityGranted() && permissions.hotkeysActive()
             && permissions.microphoneGranted());
}

// Names one thing at a time, the keys first. If Accessibility and the microphone are both missing,
// the Accessibility sentence shows, and the microphone sentence follows once the first is settled.
// When nothing is missing the result is still the microphone sentence, but refresh() hides the
// banner then.
QString SetupBanner::message(const PermissionsModel &permissions)
{
    if (permissions.accessibilityGranted() && permissions.hotkeysActive())
        return Tessel::name + QStringLiteral(" needs the microphone to hear you.");
    return Tessel::name
        + QStringLiteral(" needs Accessibility permission to hear the talk key and type for you.");
}

void SetupBanner::refresh()
{
    m_message->setText(message(m_permissions));
    // Stays hidden until the first check of the permissions has answered, so that an answer still
    // on its way is not shown as a missing permission.
    setVisible(m_permissions.known() && needed(m_permissions));
}

const QString ModelProblemCard::standInText = QStringLiteral(
    "Dictation works with the built-in speech recognition until the speech model is ready.");

// m_standInRow is the parent of m_standIn, so it has to stay declared before it in the class:
// members are initialised in the order of their declaration.
ModelProblemCard::ModelProblemCard(SpeechModelHolder &speech, SettingsHolder &settings,
                                   QWidget *parent)
    : CardFrame(parent, 10, Border::error), m_speech(speech), m_standInRow(new QWidget(this)),
      m_standIn(
          MainWindowLayout::label(standInText, TextStyles::font(TextStyle::body), m_standInRow)),
      m_status(new ModelStatus(speech, settings, this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    auto *row = new QHBoxLayout(m_standInRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *symbol = new ColoredLabel(AppColors::accentText(),
                                    Symbols::glyph(QStringLiteral("info.circle")), m_standInRow);
    symbol->setFont(TextStyles::font(TextStyle::body));
    symbol->setAccessibleName({});
    row->addWidget(symbol, 0, Qt::AlignTop);
    m_standIn->setWordWrap(true);
    row->addWidget(m_standIn, 1);
    column->addWidget(m_standInRow);
    column->addWidget(m_status);
    connect(&m_speech, &SpeechModelHolder::stateChanged, this, &ModelProblemCard::refresh);
    connect(&m_speech, &SpeechModelHolder::standInActiveChanged, this, &ModelProblemCard::refresh);
    refresh();
}

QString ModelProblemCard::text() const
{
    return m_status->text();
}

QPushButton *ModelProblemCard::retryButton() const
{
    return m_status->retryButton();
}

void ModelProblemCard::refresh()
{
    const bool standingIn = m_speech.standInActive();
    m_standInRow->setVisible(standingIn);
    m_status->setFailureIsNotice(standingIn);
    setBorder(standingIn ? Border::separator : Border::error);
    setVisible(m_speech.state().kind() == ModelState::Kind::failed);
}

TalkCard::TalkCard(SettingsHolder &settings, DictationController &controller, QWidget *parent)
    : CardFrame(parent, 12), m_settings(settings), m_controller(controller),
      m_cap(new KeyCap({}, {}, false, this)),
      m_title(MainWindowLayout::label({}, TextStyles::font(TextStyle::title2, QFont::Bold), this)),
      m_hint(wrapping(AppColors::secondaryText(), this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 18, 18, 18);
    row->setSpacing(22);
    row->addWidget(m_cap, 0, Qt::AlignVCenter);
    // Centred beside the key cap by stretches, not by the layout's alignment: an aligned
    // column is given its one-line height, and a narrow window's wrapped hint would be cut.
    auto *column = new QVBoxLayout;
    column->setSpacing(6);
    column->addStretch(1);
    column->addWidget(m_title);
    m_hint->setText(QStringLiteral("Let go to type it where your cursor is. Double-tap to talk "
                                   "hands-free, and tap again to stop. Press Escape to cancel."));
    column->addWidget(m_hint);
    column->addStretch(1);
    row->addLayout(column, 1);
    connect(&m_settings, &SettingsHolder::changed, this, &TalkCard::refresh);
    connect(&m_controller, &DictationController::stateChanged, this, &TalkCard::refresh);
    refresh();
}

// The cap and the title are set from the same reading of the key and the state, so they cannot
// disagree. While recording, the title is "Listening" and the cap is lit; otherwise the title
// names the key that is set now. A changed talk key arrives through the settings signal.
void TalkCard::refresh()
{
    const HotkeyKey key = m_settings.settings().talkKey;
    const bool recording = m_controller.state().isRecording();
    m_cap->setKey(KeyCap::symbol(key), displayName(key));
    m_cap->setLit(recording);
    m_title->setText(recording
                         ? QStringLiteral("Listening")
                         : QStringLiteral("Hold ") + displayName(key) + QStringLiteral(" to talk"));
}

// The editor is not connected to the dictation in any way here: the card follows only the
// settings, for the key's name in its line.
PracticeBox::PracticeBox(SettingsHolder &settings, QWidget *parent)
    : QWidget(parent), m_settings(settings),
      m_line(new ColoredLabel(AppColors::secondaryText(), {}, this)),
      m_frame(new CardFrame(this, 8)), m_editor(new QPlainTextEdit(m_frame))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(MainWindowLayout::label(
        QStringLiteral("Practice"), TextStyles::font(TextStyle::headline, QFont::DemiBold), this));
    m_line->setFont(TextStyles::font(TextStyle::callout));
    m_line->setWordWrap(true);
    column->addWidget(m_line);

    auto *inside = new QVBoxLayout(m_frame);
    inside->setContentsMargins(6, 6, 6, 6);
    m_editor->setFrameShape(QFrame::NoFrame);
    // Without its own background the text area lets the card's fill show through.
    m_editor->viewport()->setAutoFillBackground(false);
    QFont font = m_editor->font();
    font.setPixelSize(14);
    m_editor->setFont(font);
    m_editor->setAccessibleName(QStringLiteral("Practice box"));
    // Tab moves on to the next control instead of typing a tab, so the keyboard can leave the box.
    m_editor->setTabChangesFocus(true);
    // Focus events go to the editor and not to this widget, so the border can follow them only
    // through a filter.
    m_editor->installEventFilter(this);
    inside->addWidget(m_editor);
    // The height is fixed, so longer text scrolls inside the box and does not push the cards below
    // it down.
    m_frame->setFixedHeight(70);
    column->addWidget(m_frame);

    connect(&m_settings, &SettingsHolder::changed, this, &PracticeBox::refresh);
    refresh();
}

void PracticeBox::refresh()
{
    m_line->setText(QStringLiteral("Click in the box, hold ") + keyName(m_settings)
                    + QStringLiteral(" and say something with math in it."));
}

// Only looks at the events and passes them on. The base class returns false, which lets the editor
// handle its focus as usual; returning true would swallow the event and the editor would not react
// to gaining or losing focus.
bool PracticeBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_editor && event->type() == QEvent::FocusIn)
        m_frame->setBorder(CardFrame::Border::accent, 2);
    else if (watched == m_editor && event->type() == QEvent::FocusOut)
        m_frame->setBorder(CardFrame::Border::separator, 1);
    return QWidget::eventFilter(watched, event);
}
