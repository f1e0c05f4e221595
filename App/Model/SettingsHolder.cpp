/*
 * Swaps in new settings, stores them, then emits the two signals in order.
 */
#include "Model/SettingsHolder.h"

#include "Store/SettingsStore.h"

#include <utility>

SettingsHolder::SettingsHolder(TesselSettings settings, std::shared_ptr<SettingsStore> store,
                               QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_store(std::move(store))
{ }

SettingsHolder::~SettingsHolder() = default;

void SettingsHolder::set(TesselSettings settings)
{
    // A local copy: a follower that calls set again replaces m_settings, but not this call's
    // `previous`.
    const TesselSettings previous = std::exchange(m_settings, std::move(settings));
    if (m_store)
        m_store->save(m_settings);
    emit changed(previous);
    emit followUp(previous);
}
