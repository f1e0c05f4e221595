/*
 * Passes on what an unexpectedly ended run left, through the damage notices and the bar, and only
 * then begins this run's own journal.
 */
#include "AppModel.h"

#include "Dictation/DictationController.h"
#include "Model/AppServices.h"
#include "Model/CrashJournal.h"
#include "Model/Presenter.h"
#include "Store/DamageNotices.h"

void AppModel::keepWhatACrashLeft()
{
    m_crashJournal = new CrashJournal(*m_controller, m_history, m_services->dataDirectory, this);
    const CrashJournal::Leftover leftover = m_crashJournal->takeLeftover();
    for (const QString &sentence : leftover.movedAside)
        DamageNotices::shared().report(sentence);
    // Built even when nothing was left; the branches below then show nothing. A kept dictation
    // takes precedence over the plain notice.
    const QString message
        = CrashJournal::message(leftover.endedUnexpectedly, leftover.dictation.has_value());
    const QString symbol = QStringLiteral("exclamationmark.triangle.fill");
    // Where the words went stays said until the user has seen it.
    if (leftover.dictation)
        m_presenter->keepOnBar(message, symbol);
    else if (leftover.endedUnexpectedly)
        m_presenter->flashOnBar(message, symbol);
    m_crashJournal->begin();
}
