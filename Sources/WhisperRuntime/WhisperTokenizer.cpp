/*
 * Turns text into token ids and back with a byte-level byte-pair encoding, and works out where the
 * special and language tokens lie in a vocabulary of a given size. Encoding decodes the UTF-8,
 * sorts the characters into classes and cuts the text into word-like pieces; each piece is then
 * merged on its own, so no token spans two pieces. Decoding only joins the bytes of the tokens.
 * Both directions rest on one table of ordinary tokens, fixed when the tokenizer is built.
 */
#include "WhisperTokenizer.h"

#include "WhisperError.h"

#include <algorithm>
#include <limits>

namespace Whisper {

namespace {

// Timestamps fill the top of the vocabulary, so their count fixes where they begin: with 51865
// tokens the first is 51865 - 1501 = 50364.
constexpr int timestampCount = 1501;

enum class CharClass { letter, number, space, other };

// Character classes of the pre-tokenising pattern. Exact for ASCII; other scripts are treated
// as letters except common punctuation, symbol, space and digit blocks.
CharClass classify(char32_t c)
{
    if (c < 0x80) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            return CharClass::letter;
        if (c >= '0' && c <= '9')
            return CharClass::number;
        if (c == ' ' || (c >= '\t' && c <= '\r'))
            return CharClass::space;
        return CharClass::other;
    }
    // The order of these tests matters: U+2028 (space) and U+2460 (number) also lie in the wide
    // 0x2010 to 0x2bff range further down, which would class them as "other".
    if (c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028
        || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000)
        return CharClass::space;
    if (c == 0xb2 || c == 0xb3 || c == 0xb9 || (c >= 0xbc && c <= 0xbe)
        || (c >= 0x660 && c <= 0x669) || (c >= 0x6f0 && c <= 0x6f9) || (c >= 0x966 && c <= 0x96f)
        || (c >= 0x2070 && c <= 0x2089) || (c >= 0x2150 && c <= 0x218b)
        || (c >= 0x2460 && c <= 0x249b) || (c >= 0xff10 && c <= 0xff19))
        return CharClass::number;
    // These three lie inside the 0xa1 to 0xbf range of the next test, so they are picked out
    // first.
    if (c == 0xaa || c == 0xb5 || c == 0xba)
        return CharClass::letter;
    if ((c >= 0xa1 && c <= 0xbf) || c == 0xd7 || c == 0xf7 || (c >= 0x300 && c <= 0x36f)
        || (c >= 0x2010 && c <= 0x2bff) || (c >= 0x3001 && c <= 0x303f)
        || (c >= 0xfe00 && c <= 0xfe0f) || (c >= 0xff01 && c <= 0xff0f)
        || (c >= 0xff1a && c <= 0xff20) || (c >= 0xff3b && c <= 0xff40)
        || (c >= 0xff5b && c <= 0xff65) || (c >= 0x1f000 && c <= 0x1faff)
        || (c >= 0xe000 && c <= 0xf8ff))
        return CharClass::other;
    return CharClass::letter;
}

struct CodePoint
{
    char32_t value;
    size_t offset; // byte offset in the text
};

// Decodes UTF-8; a malformed byte stands for itself (class "other") so no input is lost.
std::vector<CodePoint> codePoints(std::string_view text)
{
    std::vector<CodePoint> result;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The leading one bits give the length; 0 marks a byte that cannot start a sequence, such
        // as a continuation byte.
        const int length = lead < 0x80 ? 1
            : (lead >> 5) == 6         ? 2
            : (lead >> 4) == 14        ? 3
            : (lead >> 3) == 30        ? 4
                                       : 0;
        char32_t value = lead;
        bool valid = length > 0 && i + length <= text.size();
        if (valid && length > 1) {
            // The mask drops the length bits: for C3 A9 it is 0x7f >> 2 = 0x1f, which leaves 3,
            // and the next byte makes it (3 << 6) | 0x29 = 0xe9.
            value = lead & (0x7f >> length);
            for (int k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                valid = valid && (next & 0xc0) == 0x80;
                value = (value << 6) | (next & 0x3f);
            }
        }
        if (!valid) {
            // Only one byte is skipped, so a valid character right after a bad byte is still
            // found.
            result.push_back({0xfffd, i});
            i += 1;
            continue;
        }
        result.push_back({value, i});
        i += size_t(length);
    }
    return result;
}

// Splits text the way GPT-2's pattern does:
// 's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
std::vector<std::string_view> pretokenize(std::string_view text)
{
    // The pieces are views into `text` that follow one another without gaps and cover all of it.
    const std::vector<CodePoint> points = codePoints(text);
    const size_t n = points.size();
    auto cls = [&](size_t i) { return classify(points[i].value); };
    // Past the end this gives 0, which matches no suffix letter, so the contraction test needs no
    // bounds check.
    auto at = [&](size_t i) { return i < n ? points[i].value : char32_t(0); };
    std::vector<std::string_view> pieces;
    size_t i = 0;
    while (i < n) {
        size_t end = i;
        if (at(i) == '\'') {
            // What follows a contraction is not looked at: "'test" gives "'t" and then "est".
            for (std::u32string_view suffix : {U"s", U"t", U"re", U"ve", U"m", U"ll", U"d"}) {
                bool matches = true;
                for (size_t k = 0; k < suffix.size(); ++k)
                    matches = matches && at(i + 1 + k) == suffix[k];
                if (matches) {
                    end = i + 1 + suffix.size();
                    break;
                }
            }
        }
        if (end == i) {
            // Only a plain space joins the run after it: " hi" is one piece, while a tab before
            // "hi" is a piece of its own.
            const size_t start
                = at(i) == ' ' && i + 1 < n && cls(i + 1) != CharClass::space ? i + 1 : i;
            const CharClass kind = cls(start);
            if (kind != CharClass::space) {
                end = start;
                while (end < n && cls(end) == kind)
                    ++end;
            } else {
                // Three spaces before "b" give a piece of two, then " b". A run of one is taken
                // whole, since leaving it would make an empty piece and the loop would never
                // advance.
                size_t run = i;
                while (run < n && cls(run) == CharClass::space)
                    ++run;
                // Leave the last space of a run to the word that follows it.
                end = run == n || run - i == 1 ? run : run - 1;
            }
        }
        const size_t from = points[i].offset;
        const size_t to = end < n ? points[end].offset : text.size();
        pieces.push_back(text.substr(from, to - from));
        i = end;
    }
    return pieces;
}

} // namespace

WhisperSpecialTokens WhisperSpecialTokens::forVocabularySize(int nVocab)
{
    // Most ids are counted down from the first timestamp, so a larger vocabulary widens the
    // language block: 51865 gives translate 50358 and first language 50259, hence 99 languages,
    // and 51866 gives 100.
    WhisperSpecialTokens s;
    s.multilingual = nVocab >= 51865;
    s.endOfText = s.multilingual ? 50257 : 50256;
    s.startOfTranscript = s.endOfText + 1;
    s.timestampBegin = nVocab - timestampCount;
    s.noTimestamps = s.timestampBegin - 1;
    s.noSpeech = s.timestampBegin - 2;
    s.startOfPrevious = s.timestampBegin - 3;
    s.startOfLm = s.timestampBegin - 4;
    s.transcribe = s.timestampBegin - 5;
    s.translate = s.timestampBegin - 6;
    s.firstLanguage = s.startOfTranscript + 1;
    s.languageCount = s.translate - s.firstLanguage;
    return s;
}

WhisperTokenizer::WhisperTokenizer(std::vector<std::string> vocabulary, int nVocab)
    : tokens(std::move(vocabulary)), special(WhisperSpecialTokens::forVocabularySize(nVocab)),
      nVocab(nVocab)
{
    // Without the ids from end-of-text on, encoding never yields a special token, even when the
    // text spells one out.
    if (int(tokens.size()) > special.endOfText)
        tokens.resize(size_t(special.endOfText));
    ranks.reserve(tokens.size());
    for (size_t id = 0; id < tokens.size(); ++id)
        ranks.emplace(tokens[id], int(id)); // the first id of a repeated token wins
}

std::vector<int> WhisperTokenizer::encodePiece(std::string_view piece) const
{
    if (const auto found = ranks.find(std::string(piece)); found != ranks.end())
        return {found->second};
    // Merge the adjacent pair whose joined bytes have the lowest rank until none is a token.
    std::vector<std::string> parts;
    for (char byte : piece)
        parts.emplace_back(1, byte);
    for (;;) {
        // A token's id serves as its rank. The strict comparison keeps the leftmost of equal
        // pairs, and each round removes one part, so the loop ends.
        int best = std::numeric_limits<int>::max();
        size_t where = 0;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            const auto found = ranks.find(parts[i] + parts[i + 1]);
            if (found != ranks.end() && found->second < best) {
                best = found->second;
                where = i;
            }
        }
        if (best == std::numeric_limits<int>::max())
            break;
        parts[where] += parts[where + 1];
        parts.erase(parts.begin() + std::ptrdiff_t(where) + 1);
    }
    std::vector<int> ids;
    for (const std::string &part : parts) {
        const auto found = ranks.find(part);
        // A merged part was found in the table when it was joined, so only a single byte can fail
        // here.
        if (found == ranks.end())
            throw WhisperError("the vocabulary has no token for the byte "
                               + std::to_string(static_cast<unsigned char>(part[0])));
        ids.push_back(found->second);
    }
    return ids;
}

std::vector<int> WhisperTokenizer::encode(std::string_view text) const
{
    std::vector<int> ids;
    for (std::string_view piece : pretokenize(text)) {
        const auto pieceIds = encodePiece(piece);
        ids.insert(ids.end(), pieceIds.begin(), pieceIds.end());
    }
    return ids;
}

// Ids outside the ordinary tokens are skipped without an error. A token may hold part of a UTF-8
// character, so a slice of ids can decode to text that ends in mid-character.
std::string WhisperTokenizer::decode(std::span<const int> ids) const
{
    std::string text;
    for (int id : ids)
        if (id >= 0 && id < int(tokens.size()))
            text += tokens[size_t(id)];
    return text;
}

const std::vector<std::string> &WhisperTokenizer::languageCodes()
{
    // A code's position is its token's distance from `firstLanguage`, so the order must not
    // change.
    static const std::vector<std::string> codes {
        "en", "zh", "de", "es",  "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv",
        "it", "id", "hi", "fi",  "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no",
        "th", "ur", "hr", "bg",  "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr",
        "az", "sl", "kn", "et",  "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
        "gl", "mr", "pa", "si",  "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu",
        "am", "yi", "lo", "uz",  "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl",
        "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
    return codes;
}

std::optional<int> WhisperTokenizer::languageToken(std::string_view code) const
{
    const auto &codes = languageCodes();
    const auto found = std::find(codes.begin(), codes.end(), code);
    const int index = int(found - codes.begin());
    // With 99 language tokens, "yue" at index 99 would land on the translate token, so it yields
    // nothing.
    if (found == codes.end() || index >= special.languageCount)
        return std::nullopt;
    return special.firstLanguage + index;
}

std::string WhisperTokenizer::languageCode(int token) const
{
    // The inverse of languageToken; a token outside the language block gives an empty string.
    const int index = token - special.firstLanguage;
    if (index < 0 || index >= special.languageCount || index >= int(languageCodes().size()))
        return {};
    return languageCodes()[size_t(index)];
}

} // namespace Whisper
