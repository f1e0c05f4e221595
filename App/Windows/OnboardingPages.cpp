/*
 * Builds the pages of the setup window; make() is the way in and returns one new widget for the
 * page asked for. Pages that depend on a model pass a refresh lambda to follow(), which connects
 * it to the model's signals and runs it once, so they start in step with the model. Buttons only
 * call the model, and the page changes when the model's signal comes back. The lambdas capture
 * SetupPageParts by value, which copies references, as QObjects cannot be copied; the models
 * therefore have to outlive the pages.
 */
#include "Windows/OnboardingPages.h"

#include "Dictation/DictationController.h"
#include "Model/AccountModel.h"
#include "Model/FormatterHolder.h"
#include "Model/LoginItemModel.h"
#include "Model/ModelDictationHost.h"
#include "Model/PermissionsModel.h"
#include "Model/Presenter.h"
#include "Model/SettingsHolder.h"
#include "Model/SpeechModelHolder.h"
#include "Panels/CardButtons.h"
#include "Style/ColoredLabel.h"
#include "Style/Symbols.h"
#include "Style/TextStyles.h"
#include "Style/TrayIcons.h"
#include "Tessel.h"
#include "Windows/Bullet.h"
#include "Windows/KeyCap.h"
#include "Windows/ModelStatus.h"
#include "Windows/PageLayout.h"
#include "Windows/SignInPanel.h"
#include "Windows/SpeechModelFile.h"
#include "Windows/StatusLine.h"
#include "Windows/WhenShown.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

namespace OnboardingPages {

// Puts the application's name in place of the one written in the texts. replace() works in place,
// hence the copy; it replaces each occurrence, matches case, and leaves a text without the name as
// it was.
QString named(const QString &text)
{
    QString result = text;
    return result.replace(QStringLiteral("Parlo"), Tessel::name);
}

// Tries the tools in the order of the list and stops at the first that starts. If none is
// installed or none starts, nothing opens and the caller is not told.
void openSoundSettings()
{
    // The first sound-settings tool the desktop has; no shell, fixed arguments.
    const std::pair<QString, QStringList> tools[] = {
        {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
        {QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
    };
    for (const auto &[program, arguments] : tools) {
        // The path is empty when the program is not found, and startDetached() returns false when
        // it does not start; both lead on to the next tool.
        const QString path = QStandardPaths::findExecutable(program);
        if (!path.isEmpty() && QProcess::startDetached(path, arguments))
            return;
    }
}

// Wrapping explanatory text in the secondary colour. It applies named() itself, so callers pass
// the text as written.
ColoredLabel *secondary(const QString &text, QWidget *parent)
{
    auto *label = new ColoredLabel(AppColors::secondaryText(), named(text), parent);
    label->setFont(TextStyles::font(TextStyle::callout));
    label->setWordWrap(true);
    return label;
}

} // namespace OnboardingPages

namespace {

using OnboardingPages::named;
using OnboardingPages::secondary;

// The counterpart of secondary() in the normal text colour, with the style left to the caller.
QLabel *plain(const QString &text, TextStyle style, QWidget *parent)
{
    auto *label = new QLabel(named(text), parent);
    label->setFont(TextStyles::font(style));
    label->setWordWrap(true);
    return label;
}

QPushButton *button(const QString &text, bool prominent, QWidget *parent)
{
    auto *b = new QPushButton(named(text), parent);
    // Keeps the Enter key from pressing the button when the page sits in a dialog.
    b->setAutoDefault(false);
    if (prominent)
        OnboardingPages::setProminent(b, true);
    return b;
}

// Whether the talk key can work: the permission alone is not enough, the hotkeys have to be active
// too. OnboardingFlow::skipping() tests the same pair, so the page and the footer agree.
bool ready(const SetupPageParts &parts)
{
    return parts.permissions.accessibilityGranted() && parts.permissions.hotkeysActive();
}

// Runs `refresh` now and at every one of the model's signals given.
template<typename Sender, typename... Signals>
void follow(QWidget *page, Sender &sender, std::function<void()> refresh, Signals... changes)
{
    (QObject::connect(&sender, changes, page, refresh), ...);
    // This first run gives the page its starting state without waiting for a signal. The
    // connections above have the page as their context, so they end with it and refresh is not
    // called for labels that are gone.
    refresh();
}

// The only page builder here that takes no parts: its content is fixed and follows no model.
QWidget *welcome(QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto *icon = new QLabel(page);
    icon->setObjectName(QStringLiteral("applicationIcon"));
    // Drawn for the screen's scale, so it stays sharp at scale factor 2.
    const qreal scale = page->devicePixelRatioF();
    // At scale factor 2 this draws 176 by 176 pixels, at 1.25 it draws 110 by 110. The scale is
    // read once, when the page is built.
    QPixmap picture = QPixmap::fromImage(TrayIcons::applicationImage(qRound(88 * scale)));
    // Tells Qt that the 176 pixels cover 88 logical ones; otherwise the picture would count as 176
    // wide and not fit the label's fixed size.
    picture.setDevicePixelRatio(scale);
    icon->setPixmap(picture);
    icon->setFixedSize(88, 88);
    icon->setAccessibleName({}); // decoration only
    column->addWidget(icon);

    auto *title = new QLabel(named(QStringLiteral("Welcome to Parlo")), page);
    QFont titleFont = title->font();
    titleFont.setPixelSize(30);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);

    auto *lead = new ColoredLabel(
        AppColors::secondaryText(),
        QStringLiteral("Hold one key, talk, and let go. Your words appear wherever you are "
                       "typing, and math arrives as real equations in Google Docs, Word, Canvas "
                       "and the other places you do homework."),
        page);
    lead->setFont(TextStyles::font(TextStyle::title3));
    lead->setWordWrap(true);
    column->addWidget(lead);

    auto *bullets = new QVBoxLayout;
    bullets->setSpacing(10);
    bullets->setContentsMargins(0, 4, 0, 0);
    bullets->addWidget(new Bullet(
        QStringLiteral("mic"),
        QStringLiteral("Speech is recognized on this computer. Audio never leaves it."), page));
    bullets->addWidget(new Bullet(
        QStringLiteral("function"),
        QStringLiteral("Say math the way you would read it aloud: “x squared plus one”."), page));
    bullets->addWidget(new Bullet(
        QStringLiteral("checkmark.shield"),
        QStringLiteral("It writes what you say. It never solves or checks your work."), page));
    column->addLayout(bullets);

    auto *minutes = new ColoredLabel(AppColors::secondaryText(),
                                     QStringLiteral("Setup takes about two minutes."), page);
    column->addWidget(minutes);
    // Takes up the spare height, so the content stays together at the top.
    column->addStretch(1);
    return page;
}

// Connects no signals of its own; the panel gets the account and the settings through its own
// model object.
QWidget *signIn(const SetupPageParts &parts, QWidget *parent)
{
    auto *page = new PageLayout(
        QStringLiteral("person.crop.circle"), QStringLiteral("Sign in"),
        QStringLiteral("One account keeps your dictionary and settings the same on every "
                       "computer you use. No password to remember."),
        parent);
    // The panel signs in through the model; the setup window moves on when it has.
    page->content()->addWidget(
        new SignInPanel(SignInPanelModel::of(parts.account, parts.settings), page));
    return page;
}

// The status line and the help block show opposite sides of one fact: once the microphone is
// granted, the line turns to done and the help disappears. A click on the allow button changes
// nothing here directly; the page waits for microphoneGrantedChanged.
QWidget *microphone(const SetupPageParts &parts, QWidget *parent)
{
    auto *page = new PageLayout(
        QStringLiteral("mic.fill"), named(QStringLiteral("Let Parlo hear you")),
        named(QStringLiteral("Parlo listens only while you hold the talk key (or after you "
                             "double-tap it), and turns speech into text on this computer.")),
        parent);
    auto *status = new StatusLine(parts.permissions.microphoneGranted(),
                                  QStringLiteral("Microphone allowed"),
                                  QStringLiteral("Not allowed yet"), page);
    page->content()->addWidget(status);

    // Buttons and explanation share this widget, so a single setVisible() in the refresh below
    // hides them together.
    auto *help = new QWidget(page);
    auto *helpColumn = new QVBoxLayout(help);
    helpColumn->setContentsMargins(0, 0, 0, 0);
    helpColumn->setSpacing(14);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    auto *allow = button(QStringLiteral("Allow microphone"), true, help);
    auto *settings = button(QStringLiteral("Open Sound settings"), false, help);
    row->addWidget(allow);
    row->addWidget(settings);
    row->addStretch(1);
    helpColumn->addLayout(row);
    helpColumn->addWidget(secondary(
        QStringLiteral("Parlo hears you through the sound server (PipeWire or PulseAudio). "
                       "Connect a microphone, or choose it under Sound, Input in your desktop’s "
                       "settings, then click Allow microphone to check again."),
        help));
    page->content()->addWidget(help);

    // The model is the context object here, so the connection also ends if the model goes first.
    QObject::connect(allow, &QPushButton::clicked, &parts.permissions,
                     [parts] { parts.permissions.requestMicrophone(); });
    QObject::connect(settings, &QPushButton::clicked, page, &OnboardingPages::openSoundSettings);
    follow(
        page, parts.permissions,
        [status, help, parts] {
            status->setDone(parts.permissions.microphoneGranted());
            help->setVisible(!parts.permissions.microphoneGranted());
        },
        &PermissionsModel::microphoneGrantedChanged);
    return page;
}

// Built like the microphone page, but its status depends on two facts, which ready() combines.
// With access granted and the hotkeys still inactive it keeps waiting, and the instructions stay
// visible.
QWidget *accessibility(const SetupPageParts &parts, QWidget *parent)
{
    auto *page = new PageLayout(
        QStringLiteral("keyboard"), named(QStringLiteral("Let Parlo use the key and type")),
        named(QStringLiteral("Your desktop allows this through its accessibility features. "
                             "Parlo uses them for two things only: to notice the talk key in "
                             "any app, and to type the result where your cursor is.")),
        parent);
    auto *status = new StatusLine(ready(parts), QStringLiteral("Allowed. The talk key works now."),
                                  QStringLiteral("Waiting for you to turn it on"), page);
    page->content()->addWidget(status);

    auto *help = new QWidget(page);
    auto *helpColumn = new QVBoxLayout(help);
    helpColumn->setContentsMargins(0, 0, 0, 0);
    helpColumn->setSpacing(14);
    auto *open = button(QStringLiteral("Open Accessibility settings"), true, help);
    helpColumn->addWidget(open, 0, Qt::AlignLeft);
    auto *steps = new QVBoxLayout;
    steps->setSpacing(8);
    steps->addWidget(plain(QStringLiteral("Parlo needs two things from your desktop:"),
                           TextStyle::callout, help));
    steps->addWidget(new Bullet(
        QStringLiteral("desktopcomputer"),
        QStringLiteral("An X11 session: at the login screen, choose the session whose name ends "
                       "in “on Xorg” (Wayland does not let apps watch keys or type)."),
        help));
    steps->addWidget(new Bullet(
        QStringLiteral("accessibility"),
        QStringLiteral("The accessibility bus turned on: in Settings, Accessibility, switch on "
                       "any option you like, or run this command in a terminal:"),
        help));
    // A literal command, so it does not go through named().
    auto *command = new QLabel(
        QStringLiteral("gsettings set org.gnome.desktop.interface toolkit-accessibility true"),
        help);
    command->setFont(TextStyles::monospaced(TextStyle::callout));
    // Lets the user select the command and copy it into a terminal.
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    command->setWordWrap(true);
    command->setContentsMargins(30, 0, 0, 0);
    steps->addWidget(command);
    steps->addWidget(
        secondary(QStringLiteral("Already on, but this page is not green after a few seconds? "
                                 "Log out and back in, so that every app joins the "
                                 "accessibility bus, then open Parlo again."),
                  help));
    helpColumn->addLayout(steps);
    page->content()->addWidget(help);

    QObject::connect(open, &QPushButton::clicked, &parts.permissions,
                     [parts] { parts.permissions.openAccessibilitySettings(); });
    // Both signals are needed: ready() reads two values, and either may be the last to change.
    // Following only one could leave the page waiting after the talk key works.
    follow(
        page, parts.permissions,
        [status, help, parts] {
            status->setDone(ready(parts));
            help->setVisible(!ready(parts));
        },
        &PermissionsModel::accessibilityGrantedChanged, &PermissionsModel::hotkeysActiveChanged);
    return page;
}

// Puts the model's file and status widgets above two notes of which at most one is visible. The
// widgets get the model and the settings directly; the refresh below handles only the notes.
QWidget *speechModel(const SetupPageParts &parts, QWidget *parent)
{
    auto *page = new PageLayout(
        QStringLiteral("waveform"), QStringLiteral("The speech model"),
        named(QStringLiteral("Parlo recognizes speech on this computer with a speech model. It "
                             "downloads once, in the background, and is prepared the first "
                             "time, which takes about a minute.")),
        parent);
    // Progress, preparation, readiness or the failure with its retry button.
    SpeechModelHolder &speech = parts.speechModel;
    page->content()->addWidget(new SpeechModelFile(speech, parts.settings, page));
    page->content()->addWidget(new ModelStatus(speech, parts.settings, page));
    auto *standIn = secondary(
        QStringLiteral("You can dictate already: until the model is ready, the built-in speech "
                       "recognition fills in."),
        page);
    auto *continuing
        = secondary(QStringLiteral("You can continue setting up while it downloads."), page);
    page->content()->addWidget(standIn);
    page->content()->addWidget(continuing);

    // The capture of speech by reference refers to the holder itself, not to the local name, so it
    // stays valid after this function returns. A plain copy capture would try to copy a QObject,
    // which does not compile.
    follow(
        page, speech,
        [=, &speech] {
            standIn->setVisible(speech.standInActive());
            continuing->setVisible(!speech.standInActive()
                                   && speech.state().kind() != ModelState::Kind::ready);
        },
        &SpeechModelHolder::stateChanged, &SpeechModelHolder::standInActiveChanged);
    return page;
}

// Lets the user choose the talk key and test it on the spot. One refresh lambda redraws the whole
// page from the settings, the controller, the presenter and the permissions, and it is connected
// to the signals of all four, so no signal needs a handler for its own part.
QWidget *talkKey(const SetupPageParts &parts, QWidget *parent)
{
    auto *page = new PageLayout(
        QStringLiteral("hand.point.up.left"), QStringLiteral("Your talk key"),
        QStringLiteral("Hold it while you talk and let go when you finish. Double-tap it to "
                       "talk hands-free, and tap once more to stop."),
        parent);
    auto *row = new QHBoxLayout;
    row->setSpacing(18);
    // Starts blank and unlit; the first refresh gives it the key and its name.
    auto *cap = new KeyCap({}, {}, false, page);
    row->addWidget(cap, 0, Qt::AlignVCenter);
    auto *side = new QVBoxLayout;
    side->setSpacing(6);
    auto *idle
        = plain(QStringLiteral("Press and hold it now to test it."), TextStyle::headline, page);
    auto *listening = new ColoredLabel(AppColors::accentText(),
                                       QStringLiteral("Listening. Let go to finish."), page);
    listening->setFont(TextStyles::font(TextStyle::headline, QFont::DemiBold));
    idle->setFont(TextStyles::font(TextStyle::headline, QFont::DemiBold));
    // After a test press: the key is heard, whatever was said.
    auto *worked
        = new ColoredLabel(AppColors::successText(), QStringLiteral("Your talk key works."), page);
    worked->setFont(TextStyles::font(TextStyle::callout));
    // Appears after the first test press and stays, since nothing on this page hides it again.
    worked->hide();
    side->addWidget(idle);
    side->addWidget(listening);
    side->addWidget(worked);
    auto *pickRow = new QHBoxLayout;
    pickRow->setSpacing(8);
    pickRow->addWidget(
        new ColoredLabel(AppColors::secondaryText(), QStringLiteral("Talk key"), page));
    auto *picker = new QComboBox(page);
    picker->setAccessibleName(QStringLiteral("Talk key"));
    picker->setFixedWidth(180);
    // Each row carries the key's raw value as item data, so the row's position never has to match
    // the enum.
    for (const auto &c : EnumTable<HotkeyKey>::cases)
        picker->addItem(displayName(c.value), static_cast<int>(c.value));
    pickRow->addWidget(picker);
    pickRow->addStretch(1);
    side->addLayout(pickRow);
    row->addLayout(side, 1);
    page->content()->addLayout(row);

    page->content()->addWidget(secondary(
        QStringLiteral("On many keyboard layouts Right Alt is AltGr, which types accented "
                       "letters and symbols. If you use it for that, choose Right Control, Right "
                       "Super, Right Shift or Fn instead."),
        page));

    // Empty at first; the refresh fills it when the presenter has a hint about the wrong side.
    auto *wrongSide = new ColoredLabel(AppColors::warningText(), {}, page);
    wrongSide->setFont(TextStyles::font(TextStyle::callout));
    wrongSide->setWordWrap(true);
    page->content()->addWidget(wrongSide);
    auto *notReady = new ColoredLabel(
        AppColors::warningText(),
        QStringLiteral("The key works once Accessibility is allowed (the step before this one)."),
        page);
    notReady->setFont(TextStyles::font(TextStyle::callout));
    notReady->setWordWrap(true);
    page->content()->addWidget(notReady);

    // activated comes only from a choice by the user, so the setCurrentIndex() in the refresh does
    // not lead back here. The handler changes one field in a copy of the current settings and
    // hands the whole back, and choosing the key already in use stores nothing.
    QObject::connect(picker, &QComboBox::activated, &parts.settings, [picker, parts](int index) {
        TesselSettings settings = parts.settings.settings();
        settings.talkKey = static_cast<HotkeyKey>(picker->itemData(index).toInt());
        if (settings.talkKey != parts.settings.settings().talkKey)
            parts.settings.set(settings);
    });
    // A press on this page tests the key: a silent one is no failed dictation.
    parts.dictationHost.testKeyOn(page);
    // The refresh lambda is copied into five connections, and each copy has its own captures. The
    // shared pointer gives them one common flag; with a bool captured by value, one copy would not
    // see what another had recorded.
    auto wasRecording = std::make_shared<bool>(false);
    const auto refresh = [=] {
        const HotkeyKey key = parts.settings.settings().talkKey;
        const bool recording = parts.controller.state().isRecording();
        // Catches the end of a recording: a press sets the flag, and the first refresh after the
        // release finds it set with recording false. The test has to come before the flag is
        // updated. Refreshes for other reasons, such as changed settings, find both values equal
        // and do nothing here.
        if (*wasRecording && !recording)
            worked->show();
        *wasRecording = recording;
        cap->setKey(KeyCap::symbol(key), displayName(key));
        cap->setLit(recording);
        idle->setVisible(!recording);
        listening->setVisible(recording);
        // Also follows a key that was changed elsewhere. findData() gives -1 for a value without a
        // row, which leaves the picker with no selection.
        picker->setCurrentIndex(picker->findData(static_cast<int>(key)));
        const std::optional<QString> &hint = parts.presenter.wrongSideHint();
        // Without a hint the text is emptied and the label hidden, so no old hint remains in it.
        wrongSide->setText(hint ? PageLayout::glyph(QStringLiteral("arrow.right"))
                                   + QLatin1Char(' ') + *hint
                                : QString());
        wrongSide->setVisible(hint.has_value());
        notReady->setVisible(!ready(parts));
    };
    // These two only connect. The first refresh comes from the follow() calls below; that it runs
    // twice there does no harm, as it only sets the same values again.
    QObject::connect(&parts.controller, &DictationController::stateChanged, page, refresh);
    QObject::connect(&parts.settings, &SettingsHolder::changed, page, refresh);
    follow(page, parts.presenter, refresh, &Presenter::wrongSideHintChanged);
    follow(page, parts.permissions, refresh, &PermissionsModel::accessibilityGrantedChanged,
           &PermissionsModel::hotkeysActiveChanged);
    return page;
}

// Closes the setup with a list of tips and the log-in checkbox. The checkbox keeps no setting
// itself: a click goes to the log-in model, and the model's signal brings the value back.
QWidget *done(const SetupPageParts &parts, QWidget *parent)
{
    auto *page = new PageLayout(QStringLiteral("checkmark.seal.fill"), QStringLiteral("You’re set"),
                                QStringLiteral("A few things worth knowing:"), parent);
    auto *bullets = new QVBoxLayout;
    bullets->setSpacing(10);
    const std::pair<const char *, QString> rows[] = {
        {"arrow.uturn.backward",
         QStringLiteral("Say “scratch that” right after a dictation to remove it.")},
        {"pencil",
         QStringLiteral("Say “make that x cubed instead” to change the math you just said.")},
        {"text.cursor",
         QStringLiteral("Select text, hold the key and say “make this more formal”.")},
        {"doc.on.clipboard",
         named(QStringLiteral("If nothing was selected, your words wait in a small card in the "
                              "corner. Fix a name there and Parlo learns it."))},
        {"control",
         QStringLiteral("Ctrl+Alt+V types your last result again; Ctrl+Alt+E opens it "
                        "to edit.")},
    };
    for (const auto &[symbol, text] : rows)
        bullets->addWidget(new Bullet(QString::fromLatin1(symbol), text, page));
    page->content()->addLayout(bullets);

    auto *login = new QCheckBox(named(QStringLiteral("Open Parlo when you log in")), page);
    login->setContentsMargins(0, 6, 0, 0);
    page->content()->addSpacing(6);
    page->content()->addWidget(login);
    // clicked is emitted for the user's action but not by setChecked(), so showing the model's
    // value does not write it back.
    QObject::connect(login, &QCheckBox::clicked, &parts.loginItem,
                     [parts](bool on) { parts.loginItem.setOpensAtLogin(on); });
    follow(
        page, parts.loginItem,
        [login, parts] {
            // Keeps setChecked() from emitting toggled while the box takes over the model's value.
            const QSignalBlocker blocker(login);
            login->setChecked(parts.loginItem.opensAtLogin());
        },
        &LoginItemModel::opensAtLoginChanged);
    // The first time through, opening at log-in is the default unless the user turns it off.
    whenShown(login, [parts] {
        // Handed to whenShown() and not run here, so building the page does not by itself change
        // the log-in setting. Once hasCompletedOnboarding is set, a user who turned the option off
        // keeps it off when the setup is opened again.
        if (!parts.settings.settings().hasCompletedOnboarding && !parts.loginItem.opensAtLogin())
            parts.loginItem.setOpensAtLogin(true);
    });
    return page;
}

} // namespace

namespace OnboardingPages {

// Builds a new widget at each call and keeps no reference to it; with a parent given, Qt deletes
// it along with that parent.
QWidget *make(OnboardingPage page, const SetupPageParts &parts, QWidget *parent)
{
    switch (page) {
    case OnboardingPage::welcome:
        return welcome(parent);
    case OnboardingPage::signIn:
        return signIn(parts, parent);
    case OnboardingPage::microphone:
        return microphone(parts, parent);
    case OnboardingPage::accessibility:
        return accessibility(parts, parent);
    case OnboardingPage::model:
        return speechModel(parts, parent);
    case OnboardingPage::key:
        return talkKey(parts, parent);
    case OnboardingPage::tryIt:
        // This page and the next are classes of their own and get only the models they use, not
        // the whole of parts.
        return new TryItPage(parts.speechModel, parts.formatter, parts.settings, parent);
    case OnboardingPage::math:
        return new MathPage(parts.formatter, parts.account, parts.settings, parent);
    case OnboardingPage::done:
        return done(parts, parent);
    }
    // Reached only by a value outside the enumerators; an empty widget spares the caller a null
    // check.
    return new QWidget(parent);
}

} // namespace OnboardingPages
