#include "Model/SettingsHolder.h"

#include <utility>

SettingsHolder::SettingsHolder(TesselSettings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings))
{ }

void SettingsHolder::set(TesselSettings settings)
{
    const TesselSettings previous = std::exchange(m_settings, std::move(settings));
    emit changed(previous);
    emit followUp(previous);
}
