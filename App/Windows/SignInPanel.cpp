/*
 * Draws the steps of signing in and keeps them in line with a SignInPanelModel, which holds the
 * state and does the work. The constructor builds the parts once; the form's controls pass input
 * to the model, and its changed signal runs refresh(), which rewrites texts, visibility and
 * enabled states from it. Of the four parts isShown() knows, at most one is shown for a state.
 * Keyboard focus takes two steps: refresh() notes in m_focusToField and m_formAppeared why a field
 * should get it, and takeFocusIfNone() acts on that in a later pass of the event loop.
 */
#include "SignInPanel.h"

#include "Style/ColoredLabel.h"
#include "Style/Symbols.h"
#include "Style/TextStyles.h"
#include "Style/Tint.h"
#include "Tessel.h"
#include "Windows/LinkLabel.h"
#include "Windows/ProductPages.h"
#include "Windows/ProminentButton.h"
#include "Windows/ProviderButtonStyle.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

namespace {

QProgressBar *smallProgress(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    // An equal minimum and maximum of 0 turns the bar into a busy indicator, as there is no
    // progress to measure.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(60, 8);
    return bar;
}

ColoredLabel *wrapped(const DynamicColor &color, const QString &text, TextStyle style,
                      QWidget *parent)
{
    auto *label = new ColoredLabel(color, text, parent);
    label->setWordWrap(true);
    label->setFont(TextStyles::font(style));
    return label;
}

QPushButton *linkButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // The colour comes from the palette, never from the style sheet: a colour written there
    // keeps the appearance it was made in.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 4px; }"));
    tint(button, AppColors::accentText(), {QPalette::ButtonText});
    return button;
}

} // namespace

// `model` must not be null: it is used at once and for the panel's whole life.
SignInPanel::SignInPanel(SignInPanelModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    // The panel takes ownership: as its child, the model is destroyed with it, so the caller must
    // not hand the same model to a second panel.
    m_model->setParent(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    m_signedIn = new ColoredLabel(AppColors::successText(), {}, this);
    m_signedIn->setFont(TextStyles::font(TextStyle::headline));
    column->addWidget(m_signedIn);

    m_unreachable = new QWidget(this);
    {
        auto *layout = new QVBoxLayout(m_unreachable);
        layout->setContentsMargins(0, 0, 0, 0);
        m_unreachableText = wrapped(AppColors::warningText(), {}, TextStyle::body, m_unreachable);
        // The sentence comes from the model, so it is shown literally: Qt's automatic detection
        // could otherwise read markup in it.
        m_unreachableText->setTextFormat(Qt::PlainText);
        layout->addWidget(m_unreachableText);
        auto *again = new QPushButton(QStringLiteral("Try again"), m_unreachable);
        connect(again, &QPushButton::clicked, m_model, &SignInPanelModel::tryAgain);
        layout->addWidget(again, 0, Qt::AlignLeft);
    }
    column->addWidget(m_unreachable);

    m_connecting = new QWidget(this);
    {
        auto *row = new QHBoxLayout(m_connecting);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(smallProgress(m_connecting));
        m_connectingText = new ColoredLabel(AppColors::secondaryText(), {}, m_connecting);
        row->addWidget(m_connectingText);
        row->addStretch();
    }
    column->addWidget(m_connecting);

    m_choices = buildChoices();
    column->addWidget(m_choices);
    m_codeEntry = buildCodeEntry();
    column->addWidget(m_codeEntry);

    m_message = wrapped(AppColors::errorText(), {}, TextStyle::callout, this);
    column->addWidget(m_message);

    m_notice = buildNotice();
    column->addSpacing(4);
    column->addWidget(m_notice);
    // Takes up the spare height, so the parts stay together at the top when one of them hides.
    column->addStretch();

    // Connected only after every part is built, because refresh() touches all of them without null
    // checks.
    connect(m_model, &SignInPanelModel::changed, this, &SignInPanel::refresh);
    connect(m_model, &SignInPanelModel::focusCode, this, [this] { m_code->setFocus(); });
    connect(m_model, &SignInPanelModel::focusEmail, this, [this] { m_email->setFocus(); });
    // The model need not have signalled anything yet, so the first state is read here. Without it
    // every part would start out visible at once.
    refresh();
}

QWidget *SignInPanel::buildChoices()
{
    auto *choices = new QWidget(this);
    auto *column = new QVBoxLayout(choices);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // The provider buttons keep their fixed size at the leading edge.
    const QString apple = Symbols::glyph(QStringLiteral("applelogo"));
    // A bullet from Symbols::glyph() is treated as having no logo to draw, and the label then
    // stands alone.
    m_apple = new ProviderButton(ProviderButtonStyle::Kind::apple,
                                 apple == QStringLiteral("•")
                                     ? QStringLiteral("Continue with Apple")
                                     : apple + QStringLiteral("  Continue with Apple"),
                                 choices);
    // Leaves the logo's glyph out of what a screen reader speaks.
    m_apple->setAccessibleName(QStringLiteral("Continue with Apple"));
    connect(m_apple, &QPushButton::clicked, m_model,
            [this] { m_model->provider(ParloServer::Provider::apple); });
    column->addWidget(m_apple, 0, Qt::AlignLeft);
    m_google = new ProviderButton(ProviderButtonStyle::Kind::google,
                                  QStringLiteral("Continue with Google"), choices);
    m_google->setIcon(QIcon(QStringLiteral(":/Parlo/GoogleG.svg")));
    m_google->setIconSize(QSize(18, 18));
    connect(m_google, &QPushButton::clicked, m_model,
            [this] { m_model->provider(ParloServer::Provider::google); });
    column->addWidget(m_google, 0, Qt::AlignLeft);

    m_orEmail = new ColoredLabel(AppColors::secondaryText(), QStringLiteral("or with your email"),
                                 choices);
    m_orEmail->setFont(TextStyles::font(TextStyle::callout));
    column->addWidget(m_orEmail);

    // The field and its button share a container, so refresh() can hide or disable both with one
    // call.
    m_emailRow = new QWidget(choices);
    m_emailRow->setFixedWidth(340);
    auto *row = new QHBoxLayout(m_emailRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_email = new QLineEdit(m_emailRow);
    m_email->setAccessibleName(QStringLiteral("Email"));
    m_email->setPlaceholderText(QStringLiteral("you@example.com"));
    // The traffic is one way: refresh() reads no address back into this field, unlike the code
    // field.
    connect(m_email, &QLineEdit::textEdited, m_model, &SignInPanelModel::setEmail);
    connect(m_email, &QLineEdit::returnPressed, m_model, &SignInPanelModel::sendCode);
    m_email->installEventFilter(this);
    row->addWidget(m_email, 1);
    m_sendCode = new QPushButton(QStringLiteral("Send code"), m_emailRow);
    connect(m_sendCode, &QPushButton::clicked, m_model, &SignInPanelModel::sendCode);
    row->addWidget(m_sendCode);
    column->addWidget(m_emailRow);

    // Shown by refresh() only when a provider list has arrived and offers neither Apple, Google
    // nor email.
    m_closed
        = new ColoredLabel(AppColors::warningText(),
                           QStringLiteral("Signing in isn’t open yet on this server."), choices);
    column->addWidget(m_closed);

    // A browser says nothing when its tab is closed: the user can stop waiting here.
    m_browserWait = new QWidget(choices);
    auto *wait = new QHBoxLayout(m_browserWait);
    wait->setContentsMargins(0, 0, 0, 0);
    wait->setSpacing(8);
    wait->addWidget(smallProgress(m_browserWait));
    wait->addWidget(new ColoredLabel(AppColors::secondaryText(),
                                     QStringLiteral("Finish signing in in your browser."),
                                     m_browserWait));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), m_browserWait);
    connect(cancel, &QPushButton::clicked, m_model, &SignInPanelModel::cancelProvider);
    wait->addWidget(cancel);
    wait->addStretch();
    column->addWidget(m_browserWait);
    return choices;
}

QWidget *SignInPanel::buildCodeEntry()
{
    auto *entry = new QWidget(this);
    auto *column = new QVBoxLayout(entry);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_sentTo = new QLabel(entry);
    m_sentTo->setWordWrap(true);
    // The text contains the address as typed, which must not be read as markup.
    m_sentTo->setTextFormat(Qt::PlainText);
    column->addWidget(m_sentTo);
    m_localCode = new ColoredLabel(AppColors::secondaryText(), {}, entry);
    m_localCode->setFont(TextStyles::font(TextStyle::callout));
    column->addWidget(m_localCode);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_code = new QLineEdit(entry);
    m_code->setAccessibleName(QStringLiteral("Code"));
    m_code->setPlaceholderText(QStringLiteral("6-digit code"));
    m_code->setFont(TextStyles::monospaced(TextStyle::title3));
    m_code->setFixedWidth(140);
    // textEdited fires for the user's edits but not for setText(), so refresh() can write the
    // model's code into the field without sending it back here.
    connect(m_code, &QLineEdit::textEdited, m_model, &SignInPanelModel::setCode);
    connect(m_code, &QLineEdit::returnPressed, m_model, &SignInPanelModel::finishEmail);
    m_code->installEventFilter(this);
    row->addWidget(m_code);
    m_signIn = new QPushButton(QStringLiteral("Sign in"), entry);
    // Qt gives a default button the Return key only inside a QDialog; the prominent mark below
    // covers other windows.
    m_signIn->setDefault(true);
    // The way forward once a code is typed: drawn as such, and what Return presses in a window
    // that presses its page's prominent button (setup).
    ProminentButton::set(m_signIn, true);
    connect(m_signIn, &QPushButton::clicked, m_model, &SignInPanelModel::finishEmail);
    row->addWidget(m_signIn);
    m_codeProgress = smallProgress(entry);
    row->addWidget(m_codeProgress);
    row->addStretch();
    column->addLayout(row);

    auto *links = new QHBoxLayout;
    links->setSpacing(16);
    auto *different = linkButton(QStringLiteral("Use a different email"), entry);
    connect(different, &QPushButton::clicked, m_model, &SignInPanelModel::useDifferentEmail);
    links->addWidget(different);
    auto *again = linkButton(QStringLiteral("Send a new code"), entry);
    // The same slot as the first "Send code": the model still holds the address, so nothing has to
    // be typed again.
    connect(again, &QPushButton::clicked, m_model, &SignInPanelModel::sendCode);
    links->addWidget(again);
    links->addStretch();
    column->addLayout(links);
    return entry;
}

QWidget *SignInPanel::buildNotice()
{
    auto *notice = new QWidget(this);
    auto *column = new QVBoxLayout(notice);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(wrapped(
        AppColors::secondaryText(),
        Tessel::name
            + QStringLiteral(" keeps your email for your account, account emails and tips you can "
                             "turn off. It keeps your dictations' text to improve ")
            + Tessel::name
            + QStringLiteral(", and may sell math dictations, never with your name or email, and "
                             "never messages, email, notes, or anything from anyone under 18. "
                             "Audio never leaves this computer."),
        TextStyle::callout, notice));
    auto *links = new QHBoxLayout;
    links->setSpacing(16);
    // Captures by reference, which holds because it is called only here, while `links` and
    // `notice` are in scope.
    const auto link = [&](const QString &text, const QUrl &page) {
        auto *label = new LinkLabel(text, page, notice);
        label->setFont(TextStyles::font(TextStyle::callout));
        links->addWidget(label);
    };
    link(QStringLiteral("Privacy policy"), ProductPages::privacy());
    link(QStringLiteral("Terms"), ProductPages::terms());
    links->addStretch();
    column->addLayout(links);
    return notice;
}

bool SignInPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Return in the e-mail and code fields is theirs, even inside a window whose Return
    // shortcut presses a default button (the setup window).
    if ((watched == m_email || watched == m_code) && event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // An accepted ShortcutOverride makes Qt deliver the key as an ordinary press instead
            // of firing a shortcut. Return in the code field thus reaches the QLineEdit, which
            // emits returnPressed and so calls finishEmail(). Only the override event is consumed
            // here, not the key press that follows.
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SignInPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs each time the panel is shown, not just the first, so the model's appear() has to cope
    // with repeated calls.
    m_model->appear();
    // Waits for the event loop, so the window can finish showing and placing its own focus before
    // the panel judges whether a field should take it.
    QTimer::singleShot(0, this, &SignInPanel::takeFocusIfNone);
}

// Reads everything anew from the model rather than tracking what changed, so it can run at any
// time and in any state. The order matters in one place: the focus is examined before parts are
// hidden.
void SignInPanel::refresh()
{
    const SignInPanelModel::State state = m_model->state();
    using State = SignInPanelModel::State;
    // The text is set only in this state; in the others the label is hidden and its old text does
    // not show.
    m_signedIn->setVisible(state == State::signedIn);
    if (state == State::signedIn)
        m_signedIn->setText(Symbols::glyph(QStringLiteral("checkmark.circle.fill"))
                            + QStringLiteral(" Signed in as ")
                            + m_model->accountEmail().value_or(QString()));
    m_unreachableText->setText(m_model->unreachableSentence());
    m_connectingText->setText(m_model->connectingSentence());
    // Hiding the part that holds the focus (Try again) would hand it to whatever comes next in
    // the window; it goes to the field in view instead, once one shows.
    const QWidget *focused = window()->focusWidget();
    // Has to come before the setVisible() calls, since hiding a part moves the focus and the
    // evidence is gone. The flag is only ever set here, and stays set across refreshes until a
    // field really takes the focus.
    for (QWidget *part : {m_unreachable, m_connecting, m_choices, m_codeEntry})
        if (focused && part->isAncestorOf(focused) && !isShown(part, state))
            m_focusToField = true;
    m_unreachable->setVisible(isShown(m_unreachable, state));
    m_connecting->setVisible(isShown(m_connecting, state));
    m_choices->setVisible(isShown(m_choices, state));
    m_codeEntry->setVisible(isShown(m_codeEntry, state));
    // Asks isShown() and not isVisible(), which would be false for as long as the panel itself or
    // its window is hidden.
    const bool formShown = isShown(m_choices, state) || isShown(m_codeEntry, state);
    // Latches the step from no form to a form. Going from connecting to choices sets it, as
    // formShown is true and m_formShown still false; going on from choices to codeEntry does not,
    // as a form was already there. It stays set until takeFocusIfNone() consumes it.
    m_formAppeared = m_formAppeared || (formShown && !m_formShown);
    m_formShown = formShown;

    const bool working = m_model->working();
    // With no provider list the choices keep the visibility they had. With Google and email on
    // offer, Apple is hidden and the "or with your email" line shows; with email alone that line
    // is hidden, having nothing to be an alternative to.
    if (const auto providers = m_model->providers()) {
        m_apple->setVisible(providers->apple);
        m_google->setVisible(providers->google);
        m_orEmail->setVisible(providers->email && (providers->apple || providers->google));
        m_emailRow->setVisible(providers->email);
        m_closed->setVisible(!providers->apple && !providers->google && !providers->email);
    }
    // The casts give the braced list a single element type, without which the loop would not
    // compile. Disabling the row also disables the email field and "Send code" inside it.
    for (QWidget *choice :
         {static_cast<QWidget *>(m_apple), static_cast<QWidget *>(m_google), m_emailRow})
        choice->setEnabled(!working);
    // This sets the button's own state only: while its row is disabled, the button stays disabled
    // whatever canSendCode() says.
    m_sendCode->setEnabled(m_model->canSendCode());
    m_browserWait->setVisible(working);

    // A service that hands the code back sent no e-mail: the panel says so and shows it.
    if (const auto sentTo = m_model->codeSentTo())
        m_sentTo->setText(m_model->localCode()
                              ? QStringLiteral("No e-mail was sent: the %1 service on this "
                                               "computer shows the code for %2 here. Enter it "
                                               "below.")
                                    .arg(Tessel::name, *sentTo)
                              : QStringLiteral("We sent a six-digit code to ") + *sentTo
                                  + QStringLiteral(". Enter it here."));
    m_localCode->setVisible(m_model->localCode().has_value());
    if (const auto local = m_model->localCode())
        m_localCode->setText(QStringLiteral("Your code is ") + *local + QStringLiteral("."));
    // Writes only on a difference, because setText() moves the cursor to the end. A digit
    // corrected in the middle is already in the model through setCode(), so the texts match and
    // the cursor stays; a code changed by the model itself does reach the field.
    if (m_code->text() != m_model->code())
        m_code->setText(m_model->code());
    m_signIn->setEnabled(m_model->canFinishEmail());
    m_codeProgress->setVisible(working);

    m_message->setVisible(m_model->message().has_value());
    m_message->setText(m_model->message().value_or(QString()));
    m_notice->setVisible(m_model->showsNotice());
    // Deferred so that the focus changes caused by the hiding above are over first. Several
    // refreshes may queue several calls, which is harmless: each one looks at the focus afresh.
    QTimer::singleShot(0, this, &SignInPanel::takeFocusIfNone);
}

// Decides from the state alone which part belongs on screen, so refresh() can ask before it
// changes anything. State signedIn matches no line, which hides all four parts; a new state would
// do the same until it is added here.
bool SignInPanel::isShown(const QWidget *part, SignInPanelModel::State state) const
{
    using State = SignInPanelModel::State;
    return (part == m_unreachable && state == State::unreachable)
        || (part == m_connecting && state == State::connecting)
        || (part == m_choices && state == State::choices)
        || (part == m_codeEntry && state == State::codeEntry);
}

void SignInPanel::takeFocusIfNone()
{
    // Typing goes to the field in view when nothing else in the window holds the focus.
    if (!isVisible())
        return;
    // Read and cleared in one step, so the form's appearance can move the focus once only. It
    // comes after the visibility check: a hidden panel keeps the flag for the call its showEvent()
    // queues.
    const bool appeared = std::exchange(m_formAppeared, false);
    // A container that holds the focus for want of a control (the setup window) counts as none.
    const QWidget *focused = window()->focusWidget();
    // A focus widget that is hidden, is the window itself or accepts no focus is not a place the
    // user could be typing.
    const bool none = !focused || !focused->isVisible() || focused == window()
        || focused->focusPolicy() == Qt::NoFocus;
    // While the panel waits for the service the notice's links are all that can take the focus,
    // and the window hands it to the first: no choice of the user's, once the form shows.
    const bool waited = appeared && focused && isAncestorOf(focused)
        && !m_choices->isAncestorOf(focused) && !m_codeEntry->isAncestorOf(focused);
    // Any one reason is enough. If the focus sat on "Privacy policy" while connecting and the
    // choices then appear, `waited` is true and the email field takes over. If the user moves to
    // that link later, `appeared` is false and the focus stays there.
    if (!m_focusToField && !none && !waited)
        return;
    // The two fields are in parts that exclude each other, so at most one qualifies; a disabled
    // field is passed over while the model works.
    for (QLineEdit *field : {m_code, m_email})
        if (field->isVisible() && field->isEnabled()) {
            field->setFocus(Qt::OtherFocusReason);
            // Cleared only once a field has the focus. After "Try again" the panel may show
            // connecting, where no field qualifies: the loop ends without effect, and the flag
            // waits for the refresh that brings a field into view.
            m_focusToField = false;
            return;
        }
}
