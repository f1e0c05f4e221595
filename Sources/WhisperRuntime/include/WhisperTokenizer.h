#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Whisper {

// Ids of the special tokens, which follow the ordinary ones; their layout depends on the
// vocabulary size (English-only, multilingual, and the family with one more language).
struct WhisperSpecialTokens
{
    bool multilingual = false;
    int endOfText = 0;
    int startOfTranscript = 0;
    int firstLanguage = 0;
    int languageCount = 0;
    int translate = 0;
    int transcribe = 0;
    int startOfLm = 0;
    int startOfPrevious = 0;
    int noSpeech = 0;
    int noTimestamps = 0;
    int timestampBegin = 0;

    static WhisperSpecialTokens forVocabularySize(int nVocab);
};

// Byte-level BPE over the vocabulary held in the model file: a token's id is its merge rank.
class WhisperTokenizer
{
public:
    WhisperTokenizer(std::vector<std::string> vocabulary, int nVocab);

    // The ids of UTF-8 text (ordinary tokens only; special-token names are plain text here).
    std::vector<int> encode(std::string_view text) const;
    // The bytes of the ordinary tokens among the ids; special tokens are skipped.
    std::string decode(std::span<const int> ids) const;

    // The id at which special tokens begin (end of text).
    int specialTokenBegin() const { return special.endOfText; }
    const WhisperSpecialTokens &specialTokens() const { return special; }
    int vocabularySize() const { return nVocab; }

    // Language codes in token order; the token of a code, if the model knows it.
    static const std::vector<std::string> &languageCodes();
    std::optional<int> languageToken(std::string_view code) const;
    std::string languageCode(int token) const;

private:
    std::vector<int> encodePiece(std::string_view piece) const;

    std::vector<std::string> tokens;
    std::unordered_map<std::string, int> ranks;
    WhisperSpecialTokens special;
    int nVocab = 0;
};

} // namespace Whisper
