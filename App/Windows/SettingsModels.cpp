#include "Windows/SettingsModels.h"

#include "Formatting/FormattingSetup.h"
#include "Model/FormatterHolder.h"
#include "Model/SettingsHolder.h"
#include "Speech/WhisperTranscriber.h"
#include "Style/ColoredLabel.h"
#include "Style/TextStyles.h"
#include "Support/Text.h"
#include "Tessel.h"
#include "Windows/ModelStatus.h"
#include "Windows/SettingsBinding.h"
#include "Windows/SpeechModelFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using SettingsBinding::Row;

namespace {

QGroupBox *section(const QString &title, QFormLayout *&form, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    return box;
}

// A picker over a text field with fixed choices. A stored value that matches none of them
// selects no row and is shown as the picker's placeholder; the tab never writes it back.
QComboBox *textPicker(SettingsHolder &settingsHolder,
                      const QList<std::pair<QString, QString>> &choices,
                      QString TesselSettings::*field, QWidget *parent)
{
    auto *picker = new QComboBox(parent);
    QList<Row> rows;
    for (const auto &[label, value] : choices)
        rows.append({QObject::tr(qPrintable(label)), value});
    SettingsBinding::bindPicker(
        picker, settingsHolder, [rows](const TesselSettings &) { return rows; },
        [field](const TesselSettings &settings) { return QVariant(settings.*field); },
        [field](TesselSettings &settings, const QVariant &value) {
            settings.*field = value.toString();
        });
    const auto showStored = [picker, &settingsHolder, field] {
        picker->setPlaceholderText(settingsHolder.settings().*field);
    };
    showStored();
    QObject::connect(&settingsHolder, &SettingsHolder::changed, picker, showStored);
    return picker;
}

} // namespace

ModelSettings::ModelSettings(FormatterHolder &formatter, SettingsHolder &settings,
                             SpeechModelHolder &speechModel, QWidget *parent)
    : QWidget(parent), m_formatting(formatter), m_settings(settings), m_speechModel(speechModel)
{
    setObjectName(QStringLiteral("modelSettings"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(formatting());
    layout->addWidget(speech());
    layout->addStretch();
}

const QList<std::pair<QString, QString>> &ModelSettings::formatterModels()
{
    static const QList<std::pair<QString, QString>> rows {
        {QStringLiteral("gemini-3.5-flash-lite (fast, default)"),
         QStringLiteral("gemini-3.5-flash-lite")},
        {QStringLiteral("gemini-3.8-flash"), QStringLiteral("gemini-3.8-flash")},
    };
    return rows;
}

const QList<std::pair<QString, QString>> &ModelSettings::whisperModels()
{
    static const QList<std::pair<QString, QString>> rows {
        {QStringLiteral("small.en (default)"), WhisperTranscriber::defaultModel},
        {QStringLiteral("base.en (fallback)"), WhisperTranscriber::fallbackModel},
        {QStringLiteral("tiny.en (fastest, least accurate)"), WhisperTranscriber::testModel},
    };
    return rows;
}

QString ModelSettings::breakableAtSeparators(const QString &path)
{
    // A zero-width space after each separator lets a line break there; word joiners around
    // hyphens keep "parlo-service.conf" whole.
    QString breakable;
    for (const QChar c : path) {
        if (c == u'-')
            breakable += QStringLiteral("\u2060-\u2060");
        else
            breakable += c;
        if (c == u'/')
            breakable += QChar(0x200B);
    }
    return breakable;
}

ModelSettings::Advice ModelSettings::advice(const Situation &situation)
{
    using Formatting = FormatterHolder::Formatting;
    const QString file = breakableAtSeparators(situation.configFile);
    Advice advice;
    switch (Formatting(situation.formatting)) {
    case Formatting::on:
        advice.inUse = situation.said;
        // A model server formats whatever Gemini model is chosen.
        advice.pickerShown = !situation.modelServer;
        break;
    case Formatting::off:
        advice.inUse = tr("None");
        if (situation.said != FormatterHolder::howToTurnOnFormatting())
            advice.note = situation.said; // the service's own sentence
        else if (situation.serviceFormatsOnceSignedIn)
            advice.note = tr("To format math with the language model set up in %1, sign in on "
                             "the Account tab. Or paste a Gemini key below.")
                              .arg(file);
        else if (!situation.signedIn)
            advice.note = tr("To format math, paste a Gemini key below, or name a model server "
                             "in %1 and sign in on the Account tab.")
                              .arg(file);
        else
            advice.note = FormattingSetup::howToTurnOnHere(file);
        break;
    case Formatting::unknown:
        advice.inUse
            = situation.said.isEmpty() ? tr("Checking…") : tr("Unknown: %1").arg(situation.said);
        break;
    }
    return advice;
}

QWidget *ModelSettings::formatting()
{
    QFormLayout *form = nullptr;
    QGroupBox *box = section(tr("Formatting model"), form, this);
    // Which formatter works now, as the service or the keyring says; first, so that the Gemini
    // model below reads as a choice, not as what is in use.
    auto *inUse = new ColoredLabel(AppColors::secondaryText(), {}, box);
    inUse->setObjectName(QStringLiteral("formatterInUse"));
    inUse->setWordWrap(true);
    inUse->setTextFormat(Qt::PlainText);
    form->addRow(tr("In use"), inUse);

    QComboBox *picker
        = textPicker(m_settings, formatterModels(), &TesselSettings::formatterModel, box);
    picker->setObjectName(QStringLiteral("formatterModel"));
    form->addRow(tr("Gemini model"), picker);

    // How to get math formatted, said once, pointing at the key field below; only while nothing
    // formats. A sentence of the service's own (a problem it reports) stands as it is.
    auto *note = new ColoredLabel(AppColors::secondaryText(), {}, box);
    note->setObjectName(QStringLiteral("formattingNote"));
    note->setFont(TextStyles::font(TextStyle::callout));
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    form->addRow(note);

    const auto showInUse = [this, inUse, note, picker, form] {
        const Advice said = advice({int(m_formatting.formatting()), m_formatting.formatterInUse(),
                                    m_formatting.signedIn(), m_formatting.formatterIsModelServer(),
                                    m_formatting.serviceFormatsOnceSignedIn(),
                                    FormatterHolder::serviceConfigFile()});
        inUse->setText(said.inUse);
        note->setText(said.note);
        // A screen reader reads the path without the marks that let it break.
        note->setAccessibleName(QString(said.note).remove(QChar(0x200B)).remove(QChar(0x2060)));
        note->setVisible(!said.note.isEmpty());
        form->setRowVisible(picker, said.pickerShown);
    };
    connect(&m_formatting, &FormatterHolder::formattingChanged, inUse, showInUse);
    showInUse();
    m_formatting.refreshFormatting();

    // The stored key is never read back into the field; the placeholder says whether one is
    // stored once the keyring has answered.
    m_keyField = new QLineEdit(box);
    m_keyField->setObjectName(QStringLiteral("apiKey"));
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setAccessibleName(tr("Gemini API key"));
    connect(m_keyField, &QLineEdit::textChanged, this, &ModelSettings::followKeyText);
    form->addRow(tr("Gemini API key"), m_keyField);

    auto *row = new QHBoxLayout;
    m_saveKey = new QPushButton(tr("Save key to keyring"), box);
    m_saveKey->setObjectName(QStringLiteral("saveKey"));
    m_saveKey->setAutoDefault(false);
    connect(m_saveKey, &QPushButton::clicked, this, &ModelSettings::saveKey);
    m_savedLabel = new ColoredLabel(AppColors::secondaryText(), tr("Saved"), box);
    m_savedLabel->setObjectName(QStringLiteral("keySaved"));
    m_savedLabel->hide();
    row->addWidget(m_saveKey);
    row->addWidget(m_savedLabel);
    row->addStretch();
    form->addRow(row);
    m_saveError = new ColoredLabel(AppColors::errorText(), {}, box);
    m_saveError->setObjectName(QStringLiteral("keySaveError"));
    m_saveError->setWordWrap(true);
    m_saveError->hide();
    form->addRow(m_saveError);
    followKeyText();
    return box;
}

QWidget *ModelSettings::speech()
{
    QFormLayout *form = nullptr;
    QGroupBox *box = section(tr("Speech recognition (on this computer)"), form, this);
    QComboBox *picker = textPicker(m_settings, whisperModels(), &TesselSettings::whisperModel, box);
    picker->setObjectName(QStringLiteral("whisperModel"));
    form->addRow(tr("Whisper model"), picker);
    // The variant's English-only file serves English; other languages use its multilingual file.
    form->addRow(QString(), new SpeechModelFile(m_speechModel, m_settings, box));

    auto *bias = new QCheckBox(tr("Bias recognition toward math vocabulary"), box);
    bias->setObjectName(QStringLiteral("vocabularyBiasing"));
    SettingsBinding::bindSwitch(bias, m_settings, &TesselSettings::vocabularyBiasing);
    form->addRow(bias);
    form->addRow(new ModelStatus(m_speechModel, m_settings, box));
    return box;
}

void ModelSettings::followKeyText()
{
    // The same trim as the keyring's: a key the store would drop cannot be saved.
    m_saveKey->setEnabled(!m_saving && !Text::trimmed(m_keyField->text()).isEmpty());
}

void ModelSettings::saveKey()
{
    if (m_saving || Text::trimmed(m_keyField->text()).isEmpty())
        return;
    // The window stays live while the keyring may wait for the user to unlock it; the text
    // cannot change under the save meanwhile.
    m_saving = true;
    m_keyField->setReadOnly(true);
    followKeyText();
    QPointer<ModelSettings> self(this);
    QCoro::Task<bool> save = m_formatting.saveAPIKey(m_keyField->text());
    Async::detach([self, save = std::move(save)]() mutable -> QCoro::Task<> {
        const bool stored = co_await std::move(save);
        if (self)
            self->showSaveOutcome(stored);
    });
}

void ModelSettings::showSaveOutcome(bool stored)
{
    m_saving = false;
    m_keyField->setReadOnly(false);
    followKeyText();
    if (!stored) {
        // Nothing was stored: the text stays for another try and "Saved" is not shown.
        m_saved = false;
        m_savedLabel->hide();
        m_saveError->setText(tr("The key could not be saved to the keyring. Check that the "
                                "keyring is unlocked and try again."));
        m_saveError->show();
        // The old key may have gone before the new one was refused.
        lookUpKey();
        return;
    }
    m_saveError->hide();
    m_keyField->clear();
    m_saved = true;
    m_savedLabel->show();
    showStoredKey(true);
}

void ModelSettings::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_keyLookupStarted)
        return;
    m_keyLookupStarted = true;
    lookUpKey();
}

void ModelSettings::lookUpKey()
{
    QPointer<ModelSettings> self(this);
    QCoro::Task<bool> lookup = m_formatting.keychainHoldsAPIKey();
    Async::detach([self, lookup = std::move(lookup)]() mutable -> QCoro::Task<> {
        const bool stored = co_await std::move(lookup);
        // A save meanwhile knows better than the answer to the earlier question.
        if (self && !self->m_saved)
            self->showStoredKey(stored);
    });
}

void ModelSettings::showStoredKey(bool stored)
{
    m_keyLookupDone = true;
    m_keyField->setPlaceholderText(stored ? tr("Saved in keyring")
                                          : tr("Paste a Google AI Studio key"));
}
