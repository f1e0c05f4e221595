#include "AppModel.h"

#include "Dictation/DictationController.h"
#include "Model/AppServices.h"
#include "Model/CrashJournal.h"
#include "Store/HistoryStore.h"
#include "Support/Logging.h"

void AppModel::keepWhatACrashLeft()
{
    m_crashJournal = new CrashJournal(*m_controller, m_services->dataDirectory, this);
    const CrashJournal::Leftover leftover = m_crashJournal->takeLeftover();
    if (leftover.dictation) {
        try {
            m_history->append(*leftover.dictation);
        } catch (const std::exception &) {
            Logging::warnGivenUp(lcApp(), "The dictation under way when Parlo ended was not kept");
        }
    }
    if (leftover.endedUnexpectedly)
        m_presenter->flashOnBar(CrashJournal::message(leftover.dictation.has_value()),
                                QStringLiteral("exclamationmark.triangle.fill"));
    m_crashJournal->begin();
}
