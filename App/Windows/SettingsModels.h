#pragma once

#include <QWidget>

class ColoredLabel;
class FormatterHolder;
class ModelStatus;
class QComboBox;
class QLineEdit;
class QPushButton;
class SettingsHolder;
class SpeechModelHolder;

// The "Models" tab of the settings window (developer mode): the formatting model, the user's
// own Gemini API key in the keyring, the Whisper model, the math-vocabulary bias and the speech
// model's status. Settings are read from and written to the settings holder; what formats, and
// the key, belong to the formatter holder.
class ModelSettings : public QWidget
{
    Q_OBJECT

public:
    ModelSettings(FormatterHolder &formatter, SettingsHolder &settings,
                  SpeechModelHolder &speechModel, QWidget *parent = nullptr);

    // What the formatting section says in a situation: what formats ("In use"), what is missing
    // for it to format (the note), and whether the Gemini model choice applies.
    struct Situation
    {
        int formatting = 0; // FormatterHolder::Formatting
        QString said; // what the holder says formats, or why nothing does
        bool signedIn = false;
        bool modelServer = false; // what formats is a model server through the service
        bool serviceFormatsOnceSignedIn = false;
        QString configFile; // the service's file, as the user would type its path
    };
    struct Advice
    {
        QString inUse;
        QString note;
        bool pickerShown = false;
    };
    static Advice advice(const Situation &situation);
    // A path that a wrapped line breaks after its separators, never inside a name.
    static QString breakableAtSeparators(const QString &path);

    // The formatter choices and the Whisper variants: label shown, value stored.
    static const QList<std::pair<QString, QString>> &formatterModels();
    static const QList<std::pair<QString, QString>> &whisperModels();

    // A key has been saved from this tab.
    bool saved() const { return m_saved; }
    // The keyring has been asked whether it holds a key (once, when the tab first shows).
    bool keyLookupDone() const { return m_keyLookupDone; }
    // A save has been asked for and the keyring has not answered yet.
    bool saving() const { return m_saving; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *formatting();
    QWidget *speech();
    void saveKey();
    void showSaveOutcome(bool stored);
    void followKeyText();
    // Asks the keyring, off the main thread, whether it holds a key, for the placeholder.
    void lookUpKey();
    void showStoredKey(bool stored);

    FormatterHolder &m_formatting;
    SettingsHolder &m_settings;
    SpeechModelHolder &m_speechModel;
    bool m_saved = false;
    bool m_saving = false;
    bool m_keyLookupStarted = false;
    bool m_keyLookupDone = false;
    QLineEdit *m_keyField = nullptr;
    QPushButton *m_saveKey = nullptr;
    ColoredLabel *m_savedLabel = nullptr;
    ColoredLabel *m_saveError = nullptr;
};
