#pragma once

// A type's JSON form declared once, as the list of its fields:
//
//     TESSEL_JSON_FIELDS(Snippet, id, cue, text)
//
// defines to_json and from_json (put it where the type's declared pair is defined). Each field
// is stored under its own name with the serializers of Support/Json.h; a std::optional field is
// left out when empty and may be absent or null when read; every other field is required, with
// the strict typed reading of JsonCoding::required. Reading fills a fresh value and assigns it
// only when every field read, so a failure leaves the target as it was. A type whose form is not
// a plain list of its fields keeps a hand-written pair.

#include "Support/Json.h"

#include <optional>
#include <utility>

namespace JsonFields {

template<typename T> struct IsOptional : std::false_type
{ };
template<typename T> struct IsOptional<std::optional<T>> : std::true_type
{ };

template<typename T> void put(Json &j, const char *key, const T &value)
{
    if constexpr (IsOptional<T>::value) {
        if (value)
            j[key] = *value;
    } else {
        j[key] = value;
    }
}

template<typename T> void take(const Json &j, const char *key, T &value)
{
    if constexpr (IsOptional<T>::value)
        value = JsonCoding::optional<typename T::value_type>(j, key);
    else
        value = JsonCoding::required<T>(j, key);
}

} // namespace JsonFields

#define TESSEL_JSON_PUT_FIELD(field) JsonFields::put(j, #field, value.field);
#define TESSEL_JSON_TAKE_FIELD(field) JsonFields::take(j, #field, read.field);

#define TESSEL_JSON_FIELDS(Type, ...)                                                              \
    void to_json(Json &j, const Type &value)                                                       \
    {                                                                                              \
        j = Json::object();                                                                        \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(TESSEL_JSON_PUT_FIELD, __VA_ARGS__))              \
    }                                                                                              \
    void from_json(const Json &j, Type &value)                                                     \
    {                                                                                              \
        JsonCoding::requireObject(j, #Type);                                                       \
        Type read;                                                                                 \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(TESSEL_JSON_TAKE_FIELD, __VA_ARGS__))             \
        value = std::move(read);                                                                   \
    }
