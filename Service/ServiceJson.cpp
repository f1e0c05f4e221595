#include "ServiceJson.h"

namespace {

using Json = nlohmann::json;
using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// The library's own document builder, stopped as soon as an object or array opens too deep.
class DepthLimited
{
public:
    DepthLimited(Json &result, int limit, std::size_t size)
        : m_dom(result, false), m_limit(limit), m_size(size)
    { }

    bool tooDeep = false;
    bool endedEarly = false;

    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return m_dom.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return m_dom.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t &text)
    {
        return m_dom.number_float(value, text);
    }
    bool string(Json::string_t &value) { return m_dom.string(value); }
    bool binary(Json::binary_t &value) { return m_dom.binary(value); }
    bool start_object(std::size_t size) { return open() && m_dom.start_object(size); }
    bool key(Json::string_t &value) { return m_dom.key(value); }
    bool end_object()
    {
        --m_depth;
        return m_dom.end_object();
    }
    bool start_array(std::size_t size) { return open() && m_dom.start_array(size); }
    bool end_array()
    {
        --m_depth;
        return m_dom.end_array();
    }
    template<class Exception>
    bool parse_error(std::size_t position, const std::string &token, const Exception &error)
    {
        // The text stopped where a value was still open: a piece of a document.
        endedEarly = position >= m_size;
        return m_dom.parse_error(position, token, error);
    }

private:
    bool open()
    {
        if (++m_depth > m_limit) {
            tooDeep = true;
            return false;
        }
        return true;
    }

    DomParser m_dom;
    int m_limit;
    std::size_t m_size;
    int m_depth = 0;
};

} // namespace

namespace ServiceJson {

Parsed parse(std::string_view text, int depth)
{
    Parsed parsed;
    Json result;
    DepthLimited sax(result, depth, text.size());
    const bool ok = Json::sax_parse(text.begin(), text.end(), &sax);
    parsed.tooDeep = sax.tooDeep;
    parsed.endedEarly = sax.endedEarly;
    if (ok && !sax.tooDeep)
        parsed.value = std::move(result);
    else
        parsed.value = Json(Json::value_t::discarded);
    return parsed;
}

qint64 parseCost(std::string_view text)
{
    // Each comma, colon and opening bracket outside strings stands for at most this much of the
    // library's nodes, maps, vectors and keys as the allocator rounds them (measured: 8 MB of
    // members holding empty objects take 53 bytes a mark, arrays of them 45, of numbers 17);
    // strings cost their text.
    constexpr qint64 perMark = 64;
    qint64 marks = 1;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == ',' || c == ':' || c == '[' || c == '{')
            ++marks;
    }
    return marks * perMark + qint64(text.size());
}

std::string text(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::int64_t> count(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<std::int64_t>();
}

} // namespace ServiceJson
