/*
 * Builds the general tab as a column of titled sections, one method for each, and ties the
 * controls to the settings. Most controls go through SettingsBinding, which writes changes and
 * follows the holder without further code here. The login switch and the bar's reset row depend on
 * more than one field's value, so they have their own follow methods, which run once when built
 * and again on each change signal. Enum choices travel through the pickers as ints, so the row
 * builder, the reader and the writer of a picker have to agree on that form.
 */
#include "Windows/SettingsGeneral.h"

#include "Model/HistoryNotice.h"
#include "Model/LoginItemModel.h"
#include "Model/Presenter.h"
#include "Model/SettingsHolder.h"
#include "Store/HistoryStore.h"
#include "Style/ColoredLabel.h"
#include "Tessel.h"
#include "Windows/SettingsBinding.h"
#include "Windows/SettingsForm.h"
#include "Windows/SettingsMicrophonePicker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using SettingsBinding::Row;
using SettingsForm::addFooter;
using SettingsForm::Section;
using SettingsForm::section;

namespace {

// One row per hotkey in the order of allCases, less `leftOut`. A key never equals an empty
// optional, so the default leaves out nothing. The value is stored as int because the pickers look
// up the selected row by comparing it with the int their reader gives.
QList<Row> keyRows(std::optional<HotkeyKey> leftOut = std::nullopt)
{
    QList<Row> rows;
    for (const HotkeyKey key : allCases<HotkeyKey>())
        if (key != leftOut)
            rows.append({displayName(key), int(key)});
    return rows;
}

// Stands for "no key" in the equation-only picker, where an empty optional needs a row value of
// its own. It must stay different from the int value of every HotkeyKey.
constexpr int noKey = -1;

} // namespace

// The order of the calls is the order of the sections on screen. `microphonePicker` may be null,
// in which case the microphone section makes its own.
GeneralSettings::GeneralSettings(SettingsParts parts, MicrophonePicker *microphonePicker,
                                 QWidget *parent)
    : QWidget(parent), m_parts(std::move(parts))
{
    setObjectName(QStringLiteral("generalSettings"));
    auto *layout = new QVBoxLayout(this);
    // Narrow margins keep the longest switch label inside the fixed-size window.
    layout->addWidget(hotkeys());
    layout->addWidget(language());
    layout->addWidget(microphone(microphonePicker));
    layout->addWidget(history());
    layout->addWidget(startup());
    layout->addWidget(inserting());
    layout->addStretch();
    // Pickers size to the window, not to their longest row.
    for (QComboBox *picker : findChildren<QComboBox *>()) {
        // This runs after all sections are added, because findChildren sees only pickers that are
        // already below this tab. The two calls work together: the policy bases the preferred
        // width on the minimum contents length, and that length is then set to 12 characters. A
        // picker added later would keep its default sizing.
        picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        picker->setMinimumContentsLength(12);
    }
}

// Pairs of label and stored code, in the order shown, built on the first call and shared
// afterwards. The labels are kept in English and go through tr() only when language() makes the
// rows. The code is what the settings keep, so changing one here leaves users who have stored the
// old code with no row selected.
const QList<std::pair<QString, QString>> &GeneralSettings::languages()
{
    static const QList<std::pair<QString, QString>> rows {
        {QStringLiteral("English"), QStringLiteral("en")},
        {QStringLiteral("Detect automatically"), QStringLiteral("auto")},
        {QStringLiteral("Spanish"), QStringLiteral("es")},
        {QStringLiteral("French"), QStringLiteral("fr")},
        {QStringLiteral("German"), QStringLiteral("de")},
        {QStringLiteral("Portuguese"), QStringLiteral("pt")},
        {QStringLiteral("Italian"), QStringLiteral("it")},
        {QStringLiteral("Chinese"), QStringLiteral("zh")},
        {QStringLiteral("Japanese"), QStringLiteral("ja")},
        {QStringLiteral("Korean"), QStringLiteral("ko")},
        {QStringLiteral("Hindi"), QStringLiteral("hi")},
        {QStringLiteral("Arabic"), QStringLiteral("ar")},
        {QStringLiteral("Hebrew"), QStringLiteral("he")},
        {QStringLiteral("Russian"), QStringLiteral("ru")},
        {QStringLiteral("Turkish"), QStringLiteral("tr")},
        {QStringLiteral("Vietnamese"), QStringLiteral("vi")},
        {QStringLiteral("Dutch"), QStringLiteral("nl")},
        {QStringLiteral("Polish"), QStringLiteral("pl")},
        {QStringLiteral("Ukrainian"), QStringLiteral("uk")},
        {QStringLiteral("Indonesian"), QStringLiteral("id")},
    };
    return rows;
}

// The box starts as a child of the tab; adding it to a section's form moves it into that section's
// group box.
QCheckBox *GeneralSettings::boundSwitch(const QString &label, bool TesselSettings::*field)
{
    auto *box = new QCheckBox(label, this);
    SettingsBinding::bindSwitch(box, *m_parts.settings, field);
    return box;
}

// The two pickers depend on each other in one direction: the equation-only list leaves out the
// current talk key, while the talk list always offers every key.
QWidget *GeneralSettings::hotkeys()
{
    const Section s = section(tr("Hotkeys"), this);
    auto *talk = new QComboBox(s.box);
    talk->setObjectName(QStringLiteral("talkKey"));
    // The rows do not depend on the settings, so a settings change only moves the selection here
    // and the list is not rebuilt.
    SettingsBinding::bindPicker(
        talk, *m_parts.settings, [](const TesselSettings &) { return keyRows(); },
        [](const TesselSettings &settings) { return QVariant(int(settings.talkKey)); },
        [](TesselSettings &settings, const QVariant &value) {
            settings.talkKey = HotkeyKey(value.toInt());
        });
    s.form->addRow(tr("Hold to talk"), talk);

    // The talk key has no row here; a stored equation-only key equal to it selects nothing.
    auto *equation = new QComboBox(s.box);
    equation->setObjectName(QStringLiteral("equationOnlyKey"));
    SettingsBinding::bindPicker(
        equation, *m_parts.settings,
        [this](const TesselSettings &settings) {
            // Asked again on every settings change, so picking another talk key at once removes
            // that key from this list and brings the former one back. The "None" row is always
            // first.
            return QList<Row> {{tr("None"), noKey}} + keyRows(settings.talkKey);
        },
        [](const TesselSettings &settings) {
            // An empty optional becomes noKey, so the picker finds the "None" row; passing it on
            // as an empty value would match no row.
            return QVariant(settings.equationOnlyKey ? int(*settings.equationOnlyKey) : noKey);
        },
        [](TesselSettings &settings, const QVariant &value) {
            // The reverse of the reader: picking "None" gives -1 and clears the optional, and any
            // other row gives the key's int, which is cast back to HotkeyKey.
            const int key = value.toInt();
            settings.equationOnlyKey
                = key == noKey ? std::nullopt : std::optional<HotkeyKey>(HotkeyKey(key));
        });
    s.form->addRow(tr("Equation-only key"), equation);
    addFooter(s,
              tr("One key does everything: say a sentence, an equation, or a sentence with "
                 "math in it. Hold it while you talk, or double-tap it to talk hands-free "
                 "until you tap again. The equation-only key is optional; it always "
                 "produces a single equation."));
    return s.box;
}

QWidget *GeneralSettings::language()
{
    const Section s = section(tr("Language"), this);
    auto *picker = new QComboBox(s.box);
    picker->setObjectName(QStringLiteral("language"));
    // The row holds the language code and the picker shows its label, so the stored setting does
    // not depend on the language of the interface.
    SettingsBinding::bindPicker(
        picker, *m_parts.settings,
        [this](const TesselSettings &) {
            QList<Row> rows;
            for (const auto &[label, code] : languages())
                rows.append({tr(qPrintable(label)), code});
            return rows;
        },
        [](const TesselSettings &settings) { return QVariant(settings.language); },
        [](TesselSettings &settings, const QVariant &value) {
            settings.language = value.toString();
        });
    s.form->addRow(tr("Language"), picker);
    addFooter(s,
              tr("Math is tuned for English. In other languages your sentences are written "
                 "in that language, and math said in English still works."));
    return s.box;
}

// Takes over a picker made by the caller, or makes one. Either way it is parented to the section's
// box, which then owns and deletes it, so the caller must not delete it after the tab is gone.
QWidget *GeneralSettings::microphone(MicrophonePicker *picker)
{
    const Section s = section(tr("Microphone"), this);
    if (!picker)
        picker = new MicrophonePicker(*m_parts.settings);
    picker->setParent(s.box);
    picker->setObjectName(QStringLiteral("microphone"));
    s.form->addRow(tr("Use"), picker);
    // Spans the form's full width, since addRow is given the box alone and its label is part of
    // it.
    auto *mute = boundSwitch(tr("Mute the computer’s speakers while listening"),
                             &TesselSettings::muteSpeakersWhileDictating);
    mute->setObjectName(QStringLiteral("muteSpeakers"));
    s.form->addRow(mute);
    addFooter(s,
              tr("Automatic uses your computer’s own microphone when AirPods or another "
                 "Bluetooth headset is connected: it hears more clearly, and your music "
                 "keeps playing in full quality. Muting keeps music or a video playing "
                 "through the built-in speakers from being written down; headphones are "
                 "never muted, and the sound comes back as soon as you stop talking."));
    return s.box;
}

// The retention picker writes only the setting. Deleting everything at once is a separate path,
// through the button and confirmClear.
QWidget *GeneralSettings::history()
{
    const Section s = section(tr("History"), this);
    auto *keep = new QComboBox(s.box);
    keep->setObjectName(QStringLiteral("historyRetention"));
    SettingsBinding::bindPicker(
        keep, *m_parts.settings,
        [](const TesselSettings &) {
            QList<Row> rows;
            for (const HistoryRetention retention : allCases<HistoryRetention>())
                rows.append({displayName(retention), int(retention)});
            return rows;
        },
        [](const TesselSettings &settings) { return QVariant(int(settings.historyRetention)); },
        [](TesselSettings &settings, const QVariant &value) {
            settings.historyRetention = HistoryRetention(value.toInt());
        });
    s.form->addRow(tr("Keep history"), keep);

    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *clear = new QPushButton(tr("Clear History…"), s.box);
    clear->setObjectName(QStringLiteral("clearHistory"));
    connect(clear, &QPushButton::clicked, this, &GeneralSettings::confirmClear);
    row->addWidget(clear);
    s.form->addRow(row);
    addFooter(s,
              tr("History stays on this computer. It lets you copy or fix recent results; "
                 "choose a shorter time to keep less."));
    return s.box;
}

// Asks before deleting and returns at once; the answer comes through buttonClicked. A second click
// on the button while the dialog is open does nothing.
void GeneralSettings::confirmClear()
{
    if (m_clearDialog)
        return;
    m_confirmingClear = true;
    m_clearDialog = new QMessageBox(QMessageBox::Warning, tr("Clear all History?"),
                                    tr("Clear all History?"), QMessageBox::Cancel, this);
    m_clearDialog->setInformativeText(
        tr("This deletes every past result on this computer. Your dictionary and saved fixes "
           "stay."));
    m_clearDialog->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *confirm
        = m_clearDialog->addButton(tr("Clear History"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmClear"));
    m_clearDialog->setWindowModality(Qt::WindowModal);
    // The dialog has two buttons and only the destructive one acts; Cancel or closing the dialog
    // leaves the history alone.
    connect(m_clearDialog, &QMessageBox::buttonClicked, this, [this, confirm](auto *button) {
        if (button == confirm) {
            // The store can be null, and then there is nothing to remove but the notice is still
            // sent. It goes out after the removal, so whoever reads the store in response finds it
            // already emptied.
            if (const auto &store = m_parts.history)
                store->removeAll();
            emit m_parts.notice->cleared();
        }
    });
    // Runs however the dialog was closed, because closing deletes it. Resetting here rather than
    // in the button handler covers Cancel and Escape too; otherwise m_confirmingClear would stay
    // true after them.
    connect(m_clearDialog, &QObject::destroyed, this, [this] {
        m_clearDialog = nullptr;
        m_confirmingClear = false;
    });
    m_clearDialog->open();
}

// The login switch is not bound to a settings field: the login item model holds its state and can
// refuse a change. The switch therefore only asks, and then shows what the model reports.
QWidget *GeneralSettings::startup()
{
    const Section s = section(tr("Startup"), this);
    m_loginSwitch = new QCheckBox(tr("Open %1 when you log in").arg(Tessel::name), s.box);
    m_loginSwitch->setObjectName(QStringLiteral("opensAtLogin"));
    // If turning the switch on is refused, the box is on for a moment, the model still says off,
    // and followLoginItem sets the box back to off and shows the model's error if it has one.
    connect(m_loginSwitch, &QCheckBox::toggled, this, [this](bool on) {
        m_parts.loginItem->setOpensAtLogin(on);
        // A refused change may leave the model's state as it was, which announces nothing.
        followLoginItem();
    });
    s.form->addRow(m_loginSwitch);
    m_loginError = new ColoredLabel(AppColors::errorText(), {}, s.box);
    m_loginError->setObjectName(QStringLiteral("loginItemError"));
    m_loginError->setWordWrap(true);
    s.form->addRow(m_loginError);
    connect(m_parts.loginItem, &LoginItemModel::opensAtLoginChanged, this,
            &GeneralSettings::followLoginItem);
    connect(m_parts.loginItem, &LoginItemModel::errorChanged, this,
            &GeneralSettings::followLoginItem);
    // Both the switch and the error label must exist before this first call, since it sets them
    // without checking.
    followLoginItem();
    addFooter(s,
              tr("Dictation works only while %1 is running. The first setup turns this on.")
                  .arg(Tessel::name));
    return s.box;
}

// Copies the model's state and error to the section. It is reached from the model's two signals
// and straight from the switch's own handler.
void GeneralSettings::followLoginItem()
{
    {
        // Without the blocker, setting the box back after a refusal would emit toggled and ask the
        // model for the opposite change. The inner braces end the blocking before the label is
        // touched.
        const QSignalBlocker blocker(m_loginSwitch);
        m_loginSwitch->setChecked(m_parts.loginItem->opensAtLogin());
    }
    const std::optional<QString> &error = m_parts.loginItem->error();
    m_loginError->setText(error.value_or(QString()));
    m_loginError->setVisible(error.has_value());
}

// Rows are added from top to bottom: the bar switch and its reset row, two sentence switches, the
// chat style picker, then the remaining switches.
QWidget *GeneralSettings::inserting()
{
    const Section s = section(tr("Inserting"), this);
    auto *bar
        = boundSwitch(tr("Show the %1 bar").arg(Tessel::name), &TesselSettings::showTesselBar);
    bar->setObjectName(QStringLiteral("showBar"));
    s.form->addRow(bar);

    m_barReset = new QPushButton(tr("Move it back to the bottom"), s.box);
    m_barReset->setObjectName(QStringLiteral("resetBar"));
    // The click leaves the button as it is. Whether it can be pressed follows the stored
    // placement, through followBar, when the settings change.
    connect(m_barReset, &QPushButton::clicked, this,
            [this] { m_parts.presenter->resetBarPosition(); });
    // The sentence on a line of its own across the form, the button below it: a wrapping
    // label beside a button in a form row is given too little height and gets cut off.
    auto *barRow = new QWidget(s.box);
    auto *lines = new QVBoxLayout(barRow);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    auto *dragLabel = new QLabel(tr("Drag the bar anywhere on the screen to move it"), barRow);
    dragLabel->setObjectName(QStringLiteral("dragBarHint"));
    // A narrow window wraps it rather than cutting it.
    dragLabel->setWordWrap(true);
    lines->addWidget(dragLabel);
    // Moved from the section's box into the row's widget, so hiding the row hides the sentence and
    // the button together and leaves no gap in the form.
    m_barReset->setParent(barRow);
    lines->addWidget(m_barReset, 0, Qt::AlignLeft);
    s.form->addRow(barRow);
    m_barRow = barRow;
    // Connected to the holder directly because this row follows two fields, showTesselBar for
    // being visible and barPlacement for being enabled, which the one-field bindings do not cover.
    connect(&*m_parts.settings, &SettingsHolder::changed, this, &GeneralSettings::followBar);
    // m_barRow and m_barReset have to be set by now; followBar uses both without a check.
    followBar();

    // Label and field pairs for plain switches. They are split into two lists only because the
    // chat picker sits between them; a new switch needs just one more pair in the list where it
    // should appear.
    const std::pair<QString, bool TesselSettings::*> before[] {
        {tr("Insert sentences without math instantly (skips formatting)"),
         &TesselSettings::instantPlainProse},
        {tr("Clean up my sentences (fillers, corrections, lists)"),
         &TesselSettings::cleanUpSentences},
    };
    for (const auto &[label, field] : before)
        s.form->addRow(boundSwitch(label, field));

    auto *chats = new QComboBox(s.box);
    chats->setObjectName(QStringLiteral("messagesStyle"));
    // As with the other enum pickers, the row value is the int of the style, and the writer casts
    // it back.
    SettingsBinding::bindPicker(
        chats, *m_parts.settings,
        [](const TesselSettings &) {
            QList<Row> rows;
            for (const MessagesStyle style : allCases<MessagesStyle>())
                rows.append({displayName(style), int(style)});
            return rows;
        },
        [](const TesselSettings &settings) { return QVariant(int(settings.messagesStyle)); },
        [](TesselSettings &settings, const QVariant &value) {
            settings.messagesStyle = MessagesStyle(value.toInt());
        });
    s.form->addRow(tr("In Messages, Slack, Discord and other chats"), chats);

    const std::pair<QString, bool TesselSettings::*> after[] {
        {tr("In email, put the greeting and sign-off on their own lines"),
         &TesselSettings::emailLayout},
        {tr("Recognize long dictations while you speak (shorter wait at the end)"),
         &TesselSettings::transcribeWhileSpeaking},
        {tr("Copy only (never paste)"), &TesselSettings::copyOnly},
        {tr("Faster Google Docs equations (experimental)"), &TesselSettings::fastGoogleDocsTyping},
        {tr("Confirm before pasting in Equation mode (Return inserts, Escape cancels)"),
         &TesselSettings::confirmBeforePasteEquation},
    };
    // boundSwitch connects each box to its own field, so the loop keeps no pointers; the form's
    // group box owns the boxes.
    for (const auto &[label, field] : after)
        s.form->addRow(boundSwitch(label, field));
    return s.box;
}

// Runs after every settings change, whichever field it was, and sets the same state again when
// neither of its two fields has changed.
void GeneralSettings::followBar()
{
    const TesselSettings &settings = m_parts.settings->settings();
    m_barRow->setVisible(settings.showTesselBar);
    m_barReset->setVisible(settings.showTesselBar);
    // Without a stored placement the bar has not been moved from its default spot, so the button
    // stays visible but cannot be pressed.
    m_barReset->setEnabled(settings.barPlacement.has_value());
}
