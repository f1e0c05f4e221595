// The controller's state turned into what the user sees, and learning from an edited result.

#include "AppModel.h"

void AppModel::makeCards() { }
void AppModel::placementChanged(const std::optional<Placement> &placement)
{
    Q_UNUSED(placement);
}
void AppModel::stateChanged(const DictationState &state)
{
    Q_UNUSED(state);
}
void AppModel::flashOnBar(const QString &message, const QString &symbol)
{
    Q_UNUSED(message);
    Q_UNUSED(symbol);
}
void AppModel::wrongSide(HotkeyKey key)
{
    Q_UNUSED(key);
}
void AppModel::pillTapped() { }
void AppModel::toggleHandsFree() { }
void AppModel::openResultEditor() { }
QString AppModel::statusText() const
{
    return {};
}
EditLesson AppModel::learn(const DictationRecord &record, const QString &edited)
{
    Q_UNUSED(record);
    Q_UNUSED(edited);
    return {};
}
void AppModel::learnFromEditInPlace(const QString &inserted, const QString &now)
{
    Q_UNUSED(inserted);
    Q_UNUSED(now);
}
QString AppModel::learnedMessage(const QStringList &words)
{
    Q_UNUSED(words);
    return {};
}
