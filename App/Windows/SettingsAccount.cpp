/*
 * Builds the account tab once and from then on only shows, hides and fills its widgets. Everything
 * on screen is drawn by refresh from two sources, the account model and the settings holder, whose
 * change signals all lead to it. User actions go the other way: a switch writes a changed copy of
 * the settings to the holder, while signing out, deleting and the email choice start detached work
 * on the model. Construction order matters, since the switches are added to the account group and
 * refresh touches nearly every widget.
 */
#include "Windows/SettingsAccount.h"

#include "Model/AccountModel.h"
#include "Model/SettingsHolder.h"
#include "Style/ColoredLabel.h"
#include "Style/TextStyles.h"
#include "Style/Tint.h"
#include "Tessel.h"
#include "Windows/AccountDialogTexts.h"
#include "Windows/LinkLabel.h"
#include "Windows/ProductPages.h"
#include "Windows/SignInPanel.h"
#include "Windows/SignInPanelModel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// The widest the address may draw before its middle gives way to "…".
constexpr int emailWidth = 300;

ColoredLabel *note(const DynamicColor &color, const QString &text, QWidget *parent)
{
    auto *label = new ColoredLabel(color, text, parent);
    label->setFont(TextStyles::font(TextStyle::callout));
    label->setWordWrap(true);
    return label;
}

// Moves a switch from code with its signals blocked, so showing a stored value is not announced as
// a change. The switches' own handlers listen to clicked, which setChecked does not emit, so a
// refresh never writes a setting back.
void setChecked(QCheckBox *box, bool on)
{
    const QSignalBlocker blocker(box);
    box->setChecked(on);
}

} // namespace

// Sections are added in the order they appear: sign-in, account, error, then the server group in
// developer mode. The sign-in and account groups both exist all the time and refresh shows one of
// them. The error label sits outside both, which is why it can show in either state.
AccountSettings::AccountSettings(AccountModel &account, SettingsHolder &settings, bool developer,
                                 QWidget *parent)
    : QWidget(parent), m_accountModel(account), m_settings(settings), m_developer(developer)
{
    setObjectName(QStringLiteral("accountSettings"));
    auto *layout = new QVBoxLayout(this);

    m_signIn = new QGroupBox(tr("Sign in"), this);
    m_signIn->setObjectName(QStringLiteral("signInSection"));
    m_signInLayout = new QVBoxLayout(m_signIn);
    // Why this computer was signed out, when the service ended the session.
    m_ended = new ColoredLabel(AppColors::secondaryText(), {}, m_signIn);
    m_ended->setObjectName(QStringLiteral("sessionEnded"));
    m_ended->setWordWrap(true);
    m_signInLayout->addWidget(m_ended);
    layout->addWidget(m_signIn);
    m_account = buildAccount();
    layout->addWidget(m_account);

    m_error = new ColoredLabel(AppColors::errorText(), {}, this);
    m_error->setObjectName(QStringLiteral("accountError"));
    m_error->setWordWrap(true);
    layout->addWidget(m_error);

    if (m_developer)
        layout->addWidget(buildServer());
    layout->addStretch();

    // The loop over a braced list compiles only while all these signals have the same signature;
    // one with other parameters needs its own connect.
    for (auto signal : {&AccountModel::signedInChanged, &AccountModel::accountStatusChanged,
                        &AccountModel::accountErrorChanged, &AccountModel::sessionEndChanged})
        connect(&m_accountModel, signal, this, &AccountSettings::refresh);
    connect(&m_settings, &SettingsHolder::changed, this, &AccountSettings::refresh);
    // The signals report later changes only, so the first state is drawn by hand. This has to come
    // after all the widgets are built, because refresh uses them without null checks, apart from
    // the server field and the panel.
    refresh();
}

// The dialog deletes itself when it closes and the QPointer then becomes null, so no flag has to
// be reset.
bool AccountSettings::confirmingDelete() const
{
    return m_deleteDialog != nullptr;
}

QMessageBox *AccountSettings::deleteDialog() const
{
    return m_deleteDialog;
}

QMessageBox *AccountSettings::signOutDialog() const
{
    return m_signOutDialog;
}

SignInPanel *AccountSettings::signInPanel() const
{
    return m_panel;
}

// Appends a switch to the bottom of the account group, so the order of the calls in buildAccount
// is the order on screen. It needs m_account and its layout to be set already.
QCheckBox *AccountSettings::accountSwitch(const QString &label, const QString &name)
{
    auto *box = new QCheckBox(label, m_account);
    box->setObjectName(name);
    m_account->layout()->addWidget(box);
    return box;
}

// Each click copies the whole settings value, lets apply change one field and hands the copy back,
// so the other fields keep their current values. Because apply is a plain function pointer, the
// lambdas passed in cannot capture anything.
QCheckBox *AccountSettings::settingSwitch(const QString &label, const QString &name,
                                          void (*apply)(TesselSettings &, bool))
{
    QCheckBox *box = accountSwitch(label, name);
    connect(box, &QCheckBox::clicked, this, [this, apply](bool on) {
        TesselSettings settings = m_settings.settings();
        apply(settings, on);
        m_settings.set(std::move(settings));
    });
    return box;
}

QGroupBox *AccountSettings::buildAccount()
{
    auto *box = new QGroupBox(tr("Your account"), this);
    box->setObjectName(QStringLiteral("accountSection"));
    // Set here and not only from the return value: accountSwitch reads m_account while this method
    // is still running.
    m_account = box;
    auto *column = new QVBoxLayout(box);

    m_emailRow = new QWidget(box);
    auto *emailRow = new QHBoxLayout(m_emailRow);
    emailRow->setContentsMargins(0, 0, 0, 0);
    emailRow->addWidget(new QLabel(tr("Signed in as"), m_emailRow));
    emailRow->addStretch();
    m_email = new QLabel(m_emailRow);
    m_email->setObjectName(QStringLiteral("accountEmail"));
    // The address is shown literally; with the label's default format, text that looks like markup
    // would be rendered as rich text.
    m_email->setTextFormat(Qt::PlainText);
    emailRow->addWidget(m_email);
    column->addWidget(m_emailRow);

    m_loading = new ColoredLabel(AppColors::secondaryText(), tr("Loading…"), box);
    m_loading->setObjectName(QStringLiteral("accountLoading"));
    column->addWidget(m_loading);
    m_note = note(AppColors::secondaryText(),
                  tr("With sharing on, your dictations' text is kept to improve %1, and math may "
                     "be sold unless you turn that off below. Never sold: messages, email, notes, "
                     "or anyone under 18. Audio never leaves this computer.")
                      .arg(Tessel::name),
                  box);
    m_note->setObjectName(QStringLiteral("accountNote"));
    column->addWidget(m_note);

    m_sync = settingSwitch(tr("Keep my dictionary, snippets and fixes on all my computers"),
                           QStringLiteral("syncAcrossMacs"),
                           [](TesselSettings &settings, bool on) { settings.syncAcrossMacs = on; });
    // The service holds this choice: the switch shows what the service last confirmed.
    m_tips = accountSwitch(tr("Tips and a weekly summary by email"), QStringLiteral("emailTips"));
    // The click has already flipped the box, so refresh puts it back to what the status says while
    // the request is on its way. With tips on, a click to turn them off shows on again until
    // accountStatusChanged brings a status with tips off.
    connect(m_tips, &QCheckBox::clicked, this, [this](bool on) {
        Async::detach(m_accountModel.setEmailTips(on));
        refresh();
    });
    m_share = settingSwitch(
        tr("Share dictations to improve %1").arg(Tessel::name), QStringLiteral("shareDictations"),
        [](TesselSettings &settings, bool on) { settings.shareDictations = on; });
    // The switch is worded as a refusal while the field is a permission, so the value is inverted
    // here and again in refresh: checked stores allowDataSale as false.
    m_doNotSell = settingSwitch(
        tr("Do not sell or share my personal information"), QStringLiteral("doNotSell"),
        [](TesselSettings &settings, bool on) { settings.allowDataSale = !on; });
    m_adult
        = settingSwitch(tr("I’m 18 or older"), QStringLiteral("eighteenOrOlder"),
                        [](TesselSettings &settings, bool on) { settings.eighteenOrOlder = on; });

    auto *privacy
        = new LinkLabel(tr("Privacy policy and your choices"), ProductPages::privacy(), box);
    privacy->setObjectName(QStringLiteral("privacyLink"));
    column->addWidget(privacy);

    column->addLayout(buildAccountButtons(box));
    return box;
}

// Returns a layout without a parent; addLayout in buildAccount takes it over. The buttons belong
// to the group box from the start, and the stretch between them pushes the delete button to the
// far side, away from "Sign out".
QHBoxLayout *AccountSettings::buildAccountButtons(QGroupBox *box)
{
    auto *buttons = new QHBoxLayout;
    auto *signOut = new QPushButton(tr("Sign out"), box);
    signOut->setObjectName(QStringLiteral("signOut"));
    connect(signOut, &QPushButton::clicked, this, &AccountSettings::signOut);
    buttons->addWidget(signOut);
    buttons->addStretch();
    auto *remove = new QPushButton(tr("Delete account…"), box);
    remove->setObjectName(QStringLiteral("deleteAccount"));
    tint(remove, AppColors::errorText(), {QPalette::ButtonText});
    connect(remove, &QPushButton::clicked, this, &AccountSettings::confirmDelete);
    buttons->addWidget(remove);
    return buttons;
}

// Called only in developer mode, so m_server stays null otherwise and refresh has to check it
// before use.
QGroupBox *AccountSettings::buildServer()
{
    auto *box = new QGroupBox(tr("Server"), this);
    box->setObjectName(QStringLiteral("serverSection"));
    auto *column = new QVBoxLayout(box);
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(tr("Server address"), box);
    row->addWidget(label);
    m_server = new QLineEdit(box);
    m_server->setObjectName(QStringLiteral("serverAddress"));
    m_server->setAccessibleName(tr("Server address"));
    // Empty means the built-in service, wherever it runs: an address here would read as a value.
    m_server->setPlaceholderText(tr("Empty: the built-in service"));
    m_server->setText(m_settings.settings().serverURLOverride);
    label->setBuddy(m_server);
    // A half-typed address is never the service: the field takes effect on Return or when the
    // focus leaves it.
    connect(m_server, &QLineEdit::editingFinished, this, &AccountSettings::commitServer);
    row->addWidget(m_server, 1);
    column->addLayout(row);
    column->addWidget(note(AppColors::secondaryText(),
                           tr("Leave empty unless you are testing a different server."), box));
    return box;
}

// Return emits editingFinished, and leaving the field can emit it again. The comparison makes the
// second call do nothing, as the first one has already stored the same text. The text is stored
// exactly as typed, without trimming or validation.
void AccountSettings::commitServer()
{
    const QString text = m_server->text();
    if (text == m_settings.settings().serverURLOverride)
        return;
    TesselSettings settings = m_settings.settings();
    settings.serverURLOverride = text;
    m_settings.set(std::move(settings));
}

// Shared by both confirmations. The dialog opens without blocking, so the answer arrives through
// buttonClicked after this method has returned, and the caller gets the pointer at once to keep in
// its QPointer. Cancel does not match the action button and therefore runs nothing.
QMessageBox *AccountSettings::confirmation(const Confirmation &asked)
{
    auto *dialog
        = new QMessageBox(asked.icon, asked.title, asked.question, QMessageBox::Cancel, this);
    dialog->setInformativeText(asked.details);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *confirm = dialog->addButton(asked.action, asked.role);
    confirm->setObjectName(asked.name);
    dialog->setWindowModality(Qt::WindowModal);
    // The callback is copied into the lambda because `asked` is a temporary of the caller and is
    // gone by the time a button is clicked.
    connect(dialog, &QMessageBox::buttonClicked, this,
            [confirm, confirmed = asked.confirmed](auto *button) {
                if (button == confirm)
                    confirmed();
            });
    dialog->open();
    return dialog;
}

// A second click while the dialog is open is ignored. The message is put together at opening from
// what would leave this computer at that moment, and it is not updated while the dialog shows.
void AccountSettings::confirmDelete()
{
    if (m_deleteDialog)
        return;
    m_deleteDialog = confirmation(
        {QMessageBox::Warning, tr("Delete account"),
         tr("Delete your %1 account?").arg(Tessel::name),
         AccountDialogTexts::deleteMessage(m_accountModel.leavingAtSignOut()), tr("Delete account"),
         QMessageBox::DestructiveRole, QStringLiteral("confirmDelete"),
         [this] { Async::detach(m_accountModel.deleteAccount()); }});
}

// Takes one of two paths: sign out at once, or ask first with a message listing what leaves. The
// items are asked for anew on each click, so the choice follows the current state and not the one
// at the time the tab was built.
void AccountSettings::signOut()
{
    const LeavingItems leaving = m_accountModel.leavingAtSignOut();
    // Nothing leaves this computer: nothing to confirm.
    if (leaving.none()) {
        Async::detach(m_accountModel.signOut());
        return;
    }
    if (m_signOutDialog)
        return;
    m_signOutDialog = confirmation(
        {QMessageBox::Question, tr("Sign out"), tr("Sign out of %1?").arg(Tessel::name),
         AccountDialogTexts::signOutMessage(leaving), tr("Sign out"), QMessageBox::AcceptRole,
         QStringLiteral("confirmSignOut"), [this] { Async::detach(m_accountModel.signOut()); }});
}

void AccountSettings::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    Async::detach(m_accountModel.refreshAccount());
}

// Redraws the whole tab from the current state, whichever signal called it. Running it again
// without a change has no further effect, so callers need not know what changed.
void AccountSettings::refresh()
{
    const bool signedOut = m_accountModel.needsSignIn();
    const TesselSettings &settings = m_settings.settings();

    m_signIn->setVisible(signedOut);
    const std::optional<SessionEnd> &ended = m_accountModel.sessionEnd();
    m_ended->setVisible(signedOut && ended.has_value());
    m_ended->setText(ended ? AccountModel::sessionEndSentence(*ended) : QString());
    // The panel exists only while signed out. Testing m_panel as well keeps the same panel, and
    // what has been typed in it, through the refreshes that happen while signed out.
    if (signedOut && !m_panel) {
        m_panel = new SignInPanel(SignInPanelModel::of(m_accountModel, m_settings), m_signIn);
        m_signInLayout->addWidget(m_panel);
    } else if (!signedOut && m_panel) {
        // The next sign-out starts with a fresh panel and empty fields.
        m_panel->hide();
        // Deletion waits for the event loop, since this refresh may be running inside a call that
        // began in the panel itself. That is why the panel is hidden first and the pointer cleared
        // right after: signInPanel() must not return a panel that is about to go.
        m_panel->deleteLater();
        m_panel = nullptr;
    }

    m_account->setVisible(!signedOut);
    m_emailRow->setVisible(settings.accountEmail.has_value());
    const QString email = settings.accountEmail.value_or(QString());
    // Shortened in the middle, so the start of the address and the end of its domain stay
    // readable; the tooltip holds it in full. An address narrower than emailWidth is unchanged.
    m_email->setText(m_email->fontMetrics().elidedText(email, Qt::ElideMiddle, emailWidth));
    m_email->setToolTip(email);
    const std::optional<ParloServer::Status> &status = m_accountModel.accountStatus();
    // The loading line and the sharing note take turns: without a status only the first shows,
    // with one only the second.
    m_loading->setVisible(!status);
    m_note->setVisible(status.has_value());
    setChecked(m_sync, settings.syncAcrossMacs);
    // Counts as on unless the service says otherwise: no status gives on, a status without an
    // emails part gives on, and only an emails part with tips false gives off.
    setChecked(m_tips, !status || !status->emails || status->emails->tips);
    setChecked(m_share, settings.shareDictations);
    setChecked(m_doNotSell, !settings.allowDataSale);
    setChecked(m_adult, settings.eighteenOrOlder == true);

    const std::optional<QString> &error = m_accountModel.accountError();
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));

    // What is being typed stays; a change made elsewhere shows once the field is left.
    if (m_server && !m_server->hasFocus() && m_server->text() != settings.serverURLOverride)
        m_server->setText(settings.serverURLOverride);
}
