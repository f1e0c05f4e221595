/*
 * Helps cut a large pronunciation dictionary down to a chosen set of words. One function ranks a
 * language model's words by their scores without context and returns the best as a set; the other
 * copies the dictionary lines whose word is in such a set. They share no state, and both give an
 * empty result when nothing qualifies.
 */
#include "Speech/SphinxVocabulary.h"

#include <QFile>
#include <algorithm>
#include <memory>
#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>
#include <utility>
#include <vector>

namespace SphinxVocabulary {

namespace {

struct LogMathFree
{
    void operator()(logmath_t *logMath) const { logmath_free(logMath); }
};
struct ModelFree
{
    void operator()(ngram_model_t *model) const { ngram_model_free(model); }
};

// Goes by the first character alone, which covers "<s>" and "</s>". The word must not be null.
bool isMark(const char *word)
{
    return word[0] == '<';
}

} // namespace

QSet<QString> mostLikelyWords(const QString &languageModelFile, int count)
{
    // Only the order of the scores matters, so any log base does.
    const std::unique_ptr<logmath_t, LogMathFree> logMath(logmath_init(1.0001, 0, 0));
    if (!logMath)
        return {};
    // Declared after logMath, so the model is freed before the log table it was read with.
    const std::unique_ptr<ngram_model_t, ModelFree> model(ngram_model_read(
        nullptr, QFile::encodeName(languageModelFile).constData(), NGRAM_AUTO, logMath.get()));
    if (!model)
        return {};
    const int32 size = int32(ngram_model_get_counts(model.get())[0]);
    std::vector<std::pair<int32, int32>> ranked; // score, word id
    ranked.reserve(size_t(std::max(size, 0)));
    for (int32 word = 0; word < size; ++word) {
        if (const char *text = ngram_word(model.get(), word); text && !isMark(text)) {
            int32 used = 0;
            // With no history words passed, this is the word's score on its own.
            ranked.emplace_back(ngram_ng_score(model.get(), word, nullptr, 0, &used), word);
        }
    }
    // A negative count is treated as zero, and a count above the vocabulary size keeps every
    // ranked word.
    const size_t kept = std::min(ranked.size(), size_t(std::max(count, 0)));
    // Only the kept front needs ordering, which spares a full sort of the vocabulary. Which of
    // several equal scores makes the cut is unspecified.
    std::partial_sort(ranked.begin(), ranked.begin() + qsizetype(kept), ranked.end(),
                      [](const auto &a, const auto &b) { return a.first > b.first; });
    QSet<QString> words;
    words.reserve(qsizetype(kept));
    for (size_t i = 0; i < kept; ++i)
        words.insert(QString::fromUtf8(ngram_word(model.get(), ranked[i].second)));
    return words;
}

QByteArray dictionaryFor(const QByteArray &dictionary, const QSet<QString> &words)
{
    QByteArray kept;
    qsizetype start = 0;
    while (start < dictionary.size()) {
        qsizetype end = dictionary.indexOf('\n', start);
        // A last line without a newline is still handled, and gains one when it is kept.
        if (end < 0)
            end = dictionary.size();
        const QByteArrayView line(dictionary.constData() + start, end - start);
        // "word phones" or "word(2) phones" for a second pronunciation.
        qsizetype wordEnd = 0;
        // Stopping at the bracket makes "read(2) R EH D" look up "read", while the line is copied
        // with its "(2)" intact.
        while (wordEnd < line.size() && line[wordEnd] != ' ' && line[wordEnd] != '\t'
               && line[wordEnd] != '(')
            ++wordEnd;
        // A blank line, or one that starts with a space or a bracket, has an empty word and is
        // dropped.
        if (wordEnd > 0 && words.contains(QString::fromUtf8(line.first(wordEnd)))) {
            kept += line;
            kept += '\n';
        }
        start = end + 1;
    }
    return kept;
}

} // namespace SphinxVocabulary
