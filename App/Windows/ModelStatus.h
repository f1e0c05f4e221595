#pragma once

#include <QWidget>

class ColoredLabel;
class QLabel;
class QProgressBar;
class QPushButton;
class SettingsHolder;
class SpeechModelHolder;

// One row showing the speech model's state: the download with its progress, the preparation,
// ready, not loaded, or the failure with a button that starts the load again; below it, while a
// language other than English waits for its model, that the stand-in knows only English. It
// keeps no state of its own and follows every change of the speech model's state and the settings.
class ModelStatus : public QWidget
{
    Q_OBJECT

public:
    ModelStatus(SpeechModelHolder &speech, SettingsHolder &settings, QWidget *parent = nullptr);

    // The text the row shows now (the progress title, the label or the failure line).
    QString text() const;
    QProgressBar *progressBar() const { return m_progress; }
    QPushButton *retryButton() const { return m_retry; }
    // The line saying that the stand-in knows only English (hidden unless it applies).
    QLabel *englishOnlyNote() const;
    ColoredLabel *failureLabel() const { return m_failure; }
    // A failure that does not stop dictation (another recogniser stands in) is told in the
    // secondary colour instead of the error colour.
    void setFailureIsNotice(bool notice);

private:
    void refresh();

    SpeechModelHolder &m_speech;
    SettingsHolder &m_settings;
    QWidget *m_progressBlock;
    QLabel *m_progressTitle;
    QProgressBar *m_progress;
    QWidget *m_readyRow;
    QWidget *m_notLoaded;
    QWidget *m_failedBlock;
    ColoredLabel *m_failureSymbol = nullptr;
    ColoredLabel *m_failure;
    QPushButton *m_retry;
    ColoredLabel *m_englishOnly;
};
