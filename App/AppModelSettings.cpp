#include "AppModel.h"

void AppModel::settingsDidChange(const TesselSettings &previous)
{
    Q_UNUSED(previous);
}
void AppModel::scheduleSync(double seconds)
{
    Q_UNUSED(seconds);
}
void AppModel::syncPrivacyChoices() { }
void AppModel::resetBarPosition() { }
