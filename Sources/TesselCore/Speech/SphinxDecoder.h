#pragma once

// One PocketSphinx decoder with the English model loaded and, when there are context phrases,
// their phrase model mixed into the general one. It searches the general model's most likely
// words and the phrases' words only (SphinxVocabulary). Loading takes about half a second, so
// decoders are kept and reused; one decoder serves one utterance at a time and is not
// thread-safe (the session that holds it owns it).

#include "Speech/SphinxModel.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <span>
#include <vector>

class SphinxDecoder
{
public:
    // The phrase model's share of the mixed language model.
    static constexpr float phraseWeight = 0.5F;
    // How many of the general model's most likely words are searched, besides the phrases'.
    static constexpr int vocabularySize = 10000;

    // Loads the model in `folder`. Throws TranscriberError::modelNotLoaded when the decoder
    // refuses it (files missing or damaged).
    SphinxDecoder(const QString &folder, const QStringList &contextualStrings);
    ~SphinxDecoder();
    SphinxDecoder(const SphinxDecoder &) = delete;
    SphinxDecoder &operator=(const SphinxDecoder &) = delete;

    // One utterance: begin, feed 16 kHz float samples in any number of parts, end.
    void begin();
    void process(std::span<const float> samples);
    // Ends the utterance and returns its words separated by single spaces (empty when nothing
    // was recognised).
    QString end();

private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;
    bool m_inUtterance = false;
    std::vector<float> m_initialMean; // cepstral mean the model starts from
};
