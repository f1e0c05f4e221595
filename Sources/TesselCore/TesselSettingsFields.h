#pragma once

// The settings record's members, each with the key it is stored under, listed once: the JSON
// coder, the equality and the tests go through this list, so a member cannot be stored, compared
// or tested by one of them and forgotten by another. A member missing from the list does not
// compile (the count below).

#include "TesselSettings.h"

#include <cstddef>
#include <tuple>
#include <utility>

template<typename T> struct SettingsField
{
    using Type = T;
    const char *key;
    T TesselSettings::*member;
};

namespace TesselSettingsFields {

template<typename T> constexpr SettingsField<T> field(const char *key, T TesselSettings::*member)
{
    return {key, member};
}

// In the order of the declaration. The keys are the stored format: never rename one.
inline constexpr auto all = std::tuple {
    field("talkKey", &TesselSettings::talkKey),
    field("equationOnlyKey", &TesselSettings::equationOnlyKey),
    field("formatterModel", &TesselSettings::formatterModel),
    field("whisperModel", &TesselSettings::whisperModel),
    field("vocabularyBiasing", &TesselSettings::vocabularyBiasing),
    field("notationNotes", &TesselSettings::notationNotes),
    field("delimiterStyle", &TesselSettings::delimiterStyle),
    field("perAppDelimiters", &TesselSettings::perAppDelimiters),
    field("copyOnly", &TesselSettings::copyOnly),
    field("confirmBeforePasteEquation", &TesselSettings::confirmBeforePasteEquation),
    field("hasCompletedOnboarding", &TesselSettings::hasCompletedOnboarding),
    field("fastGoogleDocsTyping", &TesselSettings::fastGoogleDocsTyping),
    field("showTesselBar", &TesselSettings::showTesselBar),
    field("instantPlainProse", &TesselSettings::instantPlainProse),
    field("messagesStyle", &TesselSettings::messagesStyle),
    field("emailLayout", &TesselSettings::emailLayout),
    field("cleanUpSentences", &TesselSettings::cleanUpSentences),
    field("language", &TesselSettings::language),
    field("snippets", &TesselSettings::snippets),
    field("dictionaryWords", &TesselSettings::dictionaryWords),
    field("microphoneUID", &TesselSettings::microphoneUID),
    field("learnFromCorrections", &TesselSettings::learnFromCorrections),
    field("transcribeWhileSpeaking", &TesselSettings::transcribeWhileSpeaking),
    field("muteSpeakersWhileDictating", &TesselSettings::muteSpeakersWhileDictating),
    field("historyRetention", &TesselSettings::historyRetention),
    field("shareDictations", &TesselSettings::shareDictations),
    field("allowDataSale", &TesselSettings::allowDataSale),
    field("eighteenOrOlder", &TesselSettings::eighteenOrOlder),
    field("accountEmail", &TesselSettings::accountEmail),
    field("syncAcrossMacs", &TesselSettings::syncAcrossMacs),
    field("serverURLOverride", &TesselSettings::serverURLOverride),
    field("barPlacement", &TesselSettings::barPlacement),
};

inline constexpr std::size_t count = std::tuple_size_v<decltype(all)>;

// Calls `visit(field)` for every field, in order.
template<typename Visit> constexpr void forEach(Visit &&visit)
{
    std::apply([&](const auto &...fields) { (visit(fields), ...); }, all);
}

namespace detail {

// Converts to any member's type: counts the members an aggregate can be initialised with.
struct AnyMember
{
    template<typename T> operator T() const;
};

template<typename T, std::size_t... I> constexpr bool initialisable(std::index_sequence<I...>)
{
    return requires
    {
        T {(void(I), AnyMember {})...};
    };
}

template<typename T, std::size_t N = 0> constexpr std::size_t memberCount()
{
    if constexpr (initialisable<T>(std::make_index_sequence<N + 1>()))
        return memberCount<T, N + 1>();
    else
        return N;
}

} // namespace detail

static_assert(detail::memberCount<TesselSettings>() == count,
              "every member of TesselSettings is listed in TesselSettingsFields::all");

} // namespace TesselSettingsFields
