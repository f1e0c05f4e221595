/*
 * Turns a user's edit into dictionary words, a stored correction and a sample. Edits arrive by two
 * roads: `learn` is called with the whole record, while learnFromEditInPlace gets just the text
 * before and after, from the controller or from the watcher by way of the main thread's event
 * queue. Both record a sample when the text differs and a sink is set, ask EditLearning for the
 * lesson, and pass its words to addLearned, which stores them before it emits `flash`.
 */
#include "Model/EditLearner.h"

#include "Dictation/DictationController.h"
#include "Insertion/DestinationProfiles.h"
#include "Interfaces/EditWatcher.h"
#include "Interfaces/SampleSink.h"
#include "Learning/EditLearning.h"
#include "Model/SettingsHolder.h"
#include "Store/CorrectionStore.h"
#include "Store/SaveProblems.h"
#include "Store/SettingsStore.h"
#include "Support/Text.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

bool differ(const QString &a, const QString &b)
{
    // Blanks at either end don't make an edit, so they give no sample.
    return Text::trimmed(a) != Text::trimmed(b);
}

} // namespace

EditLearner::EditLearner(DictationController &controller, SettingsHolder &settings,
                         std::shared_ptr<Clock> clock, std::shared_ptr<CorrectionStore> corrections,
                         std::shared_ptr<SampleSink> samples,
                         const std::shared_ptr<EditWatcher> &watcher, QObject *parent)
    : QObject(parent), m_controller(controller), m_settings(settings), m_clock(std::move(clock)),
      m_corrections(std::move(corrections)), m_samples(std::move(samples))
{
    if (watcher)
        followWatcher(*watcher);
    connect(&m_controller, &DictationController::editedInPlace, this,
            &EditLearner::learnFromEditInPlace);
}

EditLearner::~EditLearner() = default;

void EditLearner::followWatcher(EditWatcher &watcher)
{
    QPointer<EditLearner> self(this);
    // Queued on the application object, so `self` is first looked at on the main thread; if the
    // learner is gone by then, the notice is dropped.
    watcher.setOnLost([self] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self)
                    self->editLost();
            },
            Qt::QueuedConnection);
    });
    // The watcher reports on its own thread; the report is learned from only on the main
    // thread, through an event queued on this object.
    watcher.setOnEdit([self](const QString &original, const QString &now) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, original, now] {
                if (self)
                    self->learnFromEditInPlace(original, now);
            },
            Qt::QueuedConnection);
    });
}

EditLesson EditLearner::learn(const DictationRecord &record, const QString &edited)
{
    const QString mode = rawValue(record.mode);
    if (differ(record.output, edited) && m_samples)
        m_samples->record(DictationSample(
            DictationSample::Kind::correction, record.transcript, record.output, edited,
            record.appBundleIdentifier, mode, m_settings.settings().language, QStringLiteral("ok"),
            std::nullopt,
            DestinationProfiles::isPersonal(record.destination, record.appBundleIdentifier),
            m_clock->date()));

    const EditLesson lesson
        = EditLearning::lesson(record.output, edited, m_settings.settings().dictionaryWords);
    // Words are added whatever learnFromCorrections says; that setting governs the stored
    // correction alone.
    addLearned(lesson.newWords);
    if (lesson.savesCorrection && m_settings.settings().learnFromCorrections)
        m_corrections->add(record.transcript, record.mode, edited);
    return lesson;
}

void EditLearner::learnFromEditInPlace(const QString &inserted, const QString &now)
{
    // The report carries no record, so the app and the destination are borrowed from the
    // controller's last dictation; without one both stay unset. The sample has no transcript and
    // takes autoDetect as its mode.
    const std::optional<DictationRecord> last = m_controller.lastRecord();
    const std::optional<QString> app = last ? last->appBundleIdentifier : std::nullopt;
    if (differ(inserted, now) && m_samples)
        m_samples->record(DictationSample(
            DictationSample::Kind::correction, QString(), inserted, now, app,
            rawValue(DictationMode::autoDetect), m_settings.settings().language,
            QStringLiteral("ok"), std::nullopt,
            DestinationProfiles::isPersonal(last ? last->destination : std::nullopt, app),
            m_clock->date()));
    // This road teaches words only, never a correction.
    addLearned(EditLearning::lesson(inserted, now, m_settings.settings().dictionaryWords).newWords);
}

void EditLearner::addLearned(const QStringList &words)
{
    // Without this, an edit that teaches nothing would still store the settings and flash a
    // message.
    if (words.isEmpty())
        return;
    TesselSettings changed = m_settings.settings();
    changed.dictionaryWords.append(words);
    // Stored by the time `set` returns; "Added" only when the store wrote it.
    m_settings.set(std::move(changed));
    const std::optional<QString> unsaved = SaveProblems::shared().failing(SettingsStore::keptAs);
    emit flash(unsaved ? learnedNotSavedMessage(words, *unsaved) : learnedMessage(words), symbol());
}

void EditLearner::editLost()
{
    emit flash(editLostMessage(), symbol());
}

QString EditLearner::symbol()
{
    return QStringLiteral("character.book.closed.fill");
}

QString EditLearner::editLostMessage()
{
    return QStringLiteral("Lost track of your edit, nothing learned");
}

QString EditLearner::learnedNotSavedMessage(const QStringList &words, const QString &reason)
{
    // Three words give `3 words`. A single word is named itself up to 14 graphemes; a longer one,
    // or an empty list, becomes `the word`, which keeps the notice short.
    const QString what = words.size() >= 2 ? QStringLiteral("%1 words").arg(words.size())
        : words.isEmpty() || Text::graphemeCount(words.first()) > 14 ? QStringLiteral("the word")
                                                                     : words.first();
    return QStringLiteral("Couldn’t save %1 to your dictionary: %2. It keeps trying.")
        .arg(what, reason);
}

QString EditLearner::learnedMessage(const QStringList &words)
{
    if (words.size() >= 2)
        return QStringLiteral("Added %1 words to your dictionary").arg(words.size());
    const QString word = words.isEmpty() ? QString() : words.first();
    // Counted in graphemes, so a letter with its combining accent is one. A word of 14 still gets
    // the full `Added` sentence; one of 15 gets the shorter `Learned`, with the word itself shown
    // whole.
    if (Text::graphemeCount(word) > 14)
        return QStringLiteral("Learned ") + word;
    return QStringLiteral("Added ") + word + QStringLiteral(" to your dictionary");
}
