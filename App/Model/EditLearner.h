#pragma once

// Learning from an edited result: the user's fix of a result, made in its field, in the result
// card, in the result editor or in the history, teaches new dictionary words, saves a
// correction when the mathematics changed, and becomes a correction sample when the user shares
// dictations. It follows the controller's in-place edits and the edit watcher's reports itself;
// what it learned is said on the bar by whoever follows `flash`. Main thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class Clock;
class CorrectionStore;
class DictationController;
class EditWatcher;
class SampleSink;
class SettingsHolder;
struct DictationRecord;
struct EditLesson;

class EditLearner : public QObject
{
    Q_OBJECT

public:
    // Learned corrections go to `corrections`, correction samples to `samples` (may be null).
    // The watcher's reports (may be null) reach this object on the main thread.
    EditLearner(DictationController &controller, SettingsHolder &settings,
                std::shared_ptr<Clock> clock, std::shared_ptr<CorrectionStore> corrections,
                std::shared_ptr<SampleSink> samples, const std::shared_ptr<EditWatcher> &watcher,
                QObject *parent = nullptr);
    ~EditLearner() override;

    // An edit made in the result card, the result editor or the history's fix.
    EditLesson learn(const DictationRecord &record, const QString &edited);
    // The user changed an inserted result in its field (the controller's editedInPlace).
    void learnFromEditInPlace(const QString &inserted, const QString &now);
    // The watcher lost the field before it read any edit.
    void editLost();

    static QString learnedMessage(const QStringList &words);
    // Said instead when the settings file could not take them (`reason`: the system's words).
    static QString learnedNotSavedMessage(const QStringList &words, const QString &reason);
    // The bar's notice when the edit watcher lost the field before it read any edit.
    static QString editLostMessage();
    // The symbol shown with what learning says on the bar.
    static QString symbol();

signals:
    // A message for the bar.
    void flash(const QString &message, const QString &symbol);

private:
    // The words go into the dictionary and a message to the bar.
    void addLearned(const QStringList &words);
    void followWatcher(EditWatcher &watcher);

    DictationController &m_controller;
    SettingsHolder &m_settings;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<CorrectionStore> m_corrections;
    std::shared_ptr<SampleSink> m_samples;
};
