#include "AppModel.h"

void AppModel::launch() { }
void AppModel::refreshPermissions() { }
void AppModel::startHotkeys() { }
void AppModel::loadModel() { }
void AppModel::startStandInIfNeeded() { }
void AppModel::reloadTranscriber() { }
void AppModel::openAccessibilitySettings() { }
void AppModel::requestMicrophone() { }
void AppModel::setOpensAtLogin(bool on)
{
    Q_UNUSED(on);
}
