#include "Speech/SphinxDecoder.h"

#include "Speech/SphinxPhraseModel.h"
#include "Speech/SphinxVocabulary.h"
#include "Speech/TranscriberError.h"
#include "Speech/WAVFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <mutex>
#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/ngram_model.h>

namespace {

// Mathematical words of the context phrases that the Debian dictionary lacks.
constexpr std::array<std::pair<const char *, const char *>, 4> extraPronunciations {{
    {"tau", "T AW"},
    {"reals", "R IY L Z"},
    {"cosine", "K OW S AY N"},
    {"factorial", "F AE K T AO R IY AH L"},
}};

constexpr char phraseSearch[] = "phrases";
constexpr char wordExitBeam[] = "1e-20";
static_assert(std::is_same_v<mfcc_t, float>, "the library is built with floating-point features");

// Model loading touches the library's process-wide log settings; one load at a time.
std::mutex &loadLock()
{
    static std::mutex lock;
    return lock;
}

struct ConfigFree
{
    void operator()(cmd_ln_t *config) const { cmd_ln_free_r(config); }
};
struct DecoderFree
{
    void operator()(ps_decoder_t *decoder) const { ps_free(decoder); }
};
struct ModelFree
{
    void operator()(ngram_model_t *model) const { ngram_model_free(model); }
};

// Writes `data` to `name` in `folder`; the path as the library wants it.
QByteArray writeScratch(const QTemporaryDir &folder, const QString &name, const QByteArray &data)
{
    QFile file(folder.filePath(name));
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size()
        || !file.flush())
        throw TranscriberError::modelNotLoaded();
    return QFile::encodeName(file.fileName());
}

// The general dictionary cut to the most likely words and those of the context phrases; the
// whole dictionary when the language model cannot be ranked.
QByteArray searchedDictionary(const SphinxModel::Files &files, const QStringList &phrases)
{
    QSet<QString> words
        = SphinxVocabulary::mostLikelyWords(files.languageModel, SphinxDecoder::vocabularySize);
    QFile dictionary(files.dictionary);
    if (!dictionary.open(QIODevice::ReadOnly))
        throw TranscriberError::modelNotLoaded();
    const QByteArray text = dictionary.readAll();
    if (words.isEmpty())
        return text;
    for (const QString &phrase : phrases)
        for (const QString &word : SphinxPhraseModel::words(phrase))
            words.insert(word);
    return SphinxVocabulary::dictionaryFor(text, words);
}

bool knows(ps_decoder_t *decoder, const QString &word)
{
    char *phones = ps_lookup_word(decoder, word.toUtf8().constData());
    ckd_free(phones);
    return phones != nullptr;
}

} // namespace

struct SphinxDecoder::Handles
{
    // Freed bottom up: the decoder before the models and the configuration it holds.
    std::unique_ptr<cmd_ln_t, ConfigFree> config;
    std::unique_ptr<ngram_model_t, ModelFree> phrases;
    std::unique_ptr<ngram_model_t, ModelFree> mixed;
    std::unique_ptr<ps_decoder_t, DecoderFree> decoder;
};

SphinxDecoder::SphinxDecoder(const QString &folder, const QStringList &contextualStrings)
    : m_handles(std::make_unique<Handles>())
{
    const SphinxModel::Files files = SphinxModel::files(folder);
    const QByteArray acousticModel = QFile::encodeName(files.acousticModel);
    const QByteArray languageModel = QFile::encodeName(files.languageModel);

    // The library ends the process on some missing files instead of failing: look first.
    if (!SphinxModel::missingParts(folder).isEmpty())
        throw TranscriberError::modelNotLoaded();

    const std::lock_guard guard(loadLock());
    err_set_logfp(nullptr);
    // The library reads dictionaries and language models from files only: a private folder,
    // gone when done.
    const QTemporaryDir scratch;
    const QByteArray dictionary = writeScratch(scratch, QStringLiteral("words.dict"),
                                               searchedDictionary(files, contextualStrings));
    // Noise removal smears the exact silence between synthetic or gated words; off, the same
    // clips lose fewer words. The model's batch normalisation would be computed per block of
    // streamed audio; live normalisation, reset for every utterance, gives the same words
    // however the audio is cut. The narrower word-exit beams (1e-20 for 7e-29) end unlikely
    // words sooner: a quarter less search for the same words on the recognition tests.
    m_handles->config.reset(cmd_ln_init(
        nullptr, ps_args(), TRUE, "-hmm", acousticModel.constData(), "-lm",
        languageModel.constData(), "-dict", dictionary.constData(), "-remove_noise", "no", "-cmn",
        "live", "-wbeam", wordExitBeam, "-lponlybeam", wordExitBeam, nullptr));
    if (!m_handles->config)
        throw TranscriberError::modelNotLoaded();
    m_handles->decoder.reset(ps_init(m_handles->config.get()));
    if (!m_handles->decoder)
        throw TranscriberError::modelNotLoaded();
    ps_decoder_t *decoder = m_handles->decoder.get();
    feat_t *features = ps_get_feat(decoder);
    if (!features || !features->cmn_struct)
        throw TranscriberError::modelNotLoaded();
    m_initialMean.resize(size_t(feat_cepsize(features)));
    cmn_live_get(features->cmn_struct, m_initialMean.data());

    for (const auto &[word, phones] : extraPronunciations)
        if (!knows(decoder, QString::fromLatin1(word)))
            ps_add_word(decoder, word, phones, FALSE);

    const QString arpa = SphinxPhraseModel::arpa(
        contextualStrings, [decoder](const QString &word) { return knows(decoder, word); });
    if (arpa.isEmpty())
        return;

    const QByteArray phrasesFile
        = writeScratch(scratch, QStringLiteral("phrases.arpa"), arpa.toUtf8());
    m_handles->phrases.reset(ngram_model_read(m_handles->config.get(), phrasesFile.constData(),
                                              NGRAM_ARPA, logmath_retain(ps_get_logmath(decoder))));
    ngram_model_t *general = ps_get_lm(decoder, "_default");
    if (!m_handles->phrases || !general)
        throw TranscriberError::modelNotLoaded();

    std::array<ngram_model_t *, 2> models {general, m_handles->phrases.get()};
    std::array<char *, 2> names {const_cast<char *>("general"), const_cast<char *>("phrases")};
    const std::array<float32, 2> weights {1.0F - phraseWeight, phraseWeight};
    m_handles->mixed.reset(ngram_model_set_init(m_handles->config.get(), models.data(),
                                                names.data(), weights.data(), 2));
    if (!m_handles->mixed || ps_set_lm(decoder, phraseSearch, m_handles->mixed.get()) < 0
        || ps_set_search(decoder, phraseSearch) < 0)
        throw TranscriberError::modelNotLoaded();
}

SphinxDecoder::~SphinxDecoder()
{
    if (m_inUtterance)
        ps_end_utt(m_handles->decoder.get());
}

void SphinxDecoder::begin()
{
    if (m_inUtterance)
        ps_end_utt(m_handles->decoder.get());
    // Each utterance starts from the model's own estimate, never from the last speaker's.
    cmn_live_set(ps_get_feat(m_handles->decoder.get())->cmn_struct, m_initialMean.data());
    m_inUtterance = ps_start_utt(m_handles->decoder.get()) >= 0;
}

void SphinxDecoder::process(std::span<const float> samples)
{
    if (!m_inUtterance)
        return;
    std::array<int16, 4096> block {};
    while (!samples.empty()) {
        const size_t count = std::min(samples.size(), block.size());
        for (size_t i = 0; i < count; ++i)
            block[i] = WAVFile::pcmValue(samples[i]);
        ps_process_raw(m_handles->decoder.get(), block.data(), count, FALSE, FALSE);
        samples = samples.subspan(count);
    }
}

QString SphinxDecoder::end()
{
    if (!m_inUtterance)
        return {};
    m_inUtterance = false;
    ps_decoder_t *decoder = m_handles->decoder.get();
    if (ps_end_utt(decoder) < 0)
        return {};
    int32 score = 0;
    const char *hypothesis = ps_get_hyp(decoder, &score);
    return hypothesis ? QString::fromUtf8(hypothesis).simplified() : QString();
}
