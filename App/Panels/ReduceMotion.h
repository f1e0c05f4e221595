#pragma once

// The reduce-motion preference as the animated parts ask it, afresh at every call: the desktop's
// (GSettingsReduceMotion) unless a test gives its own answer. Cheap to copy, so a part hands its
// own to the parts it makes. Main thread only.

#include "Panels/GSettingsReduceMotion.h"

#include <functional>
#include <type_traits>
#include <utility>

class ReduceMotion
{
public:
    // The desktop's preference.
    ReduceMotion() = default;
    // `ask`'s answer (any callable that answers a bool); an empty function means the desktop's.
    template<
        typename Ask,
        typename = std::enable_if_t<
            !std::is_same_v<std::decay_t<Ask>, ReduceMotion> && std::is_invocable_r_v<bool, Ask &>>>
    ReduceMotion(Ask ask) : m_ask(std::move(ask))
    { }

    bool operator()() const { return m_ask ? m_ask() : GSettingsReduceMotion::reduceMotion(); }

private:
    std::function<bool()> m_ask;
};
