/*
 * Checks the choice of the most likely words from a language model and the cutting down of a
 * pronunciation dictionary to chosen words. The first test reads the real model from the default
 * folder, so it must be present there.
 */
#include "Speech/SphinxVocabulary.h"

#include "Speech/SphinxModel.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(SphinxVocabularyTests, MostLikelyWordsAreTheModelsCommonWordsWithoutSentenceMarks)
{
    const QString model = SphinxModel::files(SphinxModel::defaultFolder()).languageModel;
    const QSet<QString> words = SphinxVocabulary::mostLikelyWords(model, 10000);
    // The size is exact, so leaving out the sentence marks must not make the result shorter than
    // asked for.
    EXPECT_EQ(words.size(), 10000);
    for (const char *common : {"the", "of", "please", "tomorrow", "morning", "report"})
        EXPECT_TRUE(words.contains(QString::fromLatin1(common))) << common;
    for (const char *mark : {"<s>", "</s>", "<UNK>"})
        EXPECT_FALSE(words.contains(QString::fromLatin1(mark))) << mark;
    // The model knows far more words; the kept ones are among them.
    const QSet<QString> all = SphinxVocabulary::mostLikelyWords(model, 1000000);
    EXPECT_GT(all.size(), 50000);
    EXPECT_TRUE(all.contains(words));
    EXPECT_EQ(SphinxVocabulary::mostLikelyWords(model, 3).size(), 3);
}

TEST(SphinxVocabularyTests, UnreadableModelGivesNoWords)
{
    // The folder is new and empty, so the file cannot exist; the result is an empty set, not an
    // error.
    QTemporaryDir folder;
    EXPECT_TRUE(
        SphinxVocabulary::mostLikelyWords(folder.filePath(QStringLiteral("none.lm.bin")), 100)
            .isEmpty());
}

TEST(SphinxVocabularyTests, DictionaryKeepsEveryPronunciationOfTheChosenWords)
{
    // "reader" begins with "read", and "x" begins "xs", so only whole words may match. The last
    // line has no newline but gains one in the result.
    const QByteArray dictionary = "read R EH D\n"
                                  "read(2) R IY D\n"
                                  "reader R IY D ER\n"
                                  "x EH K S\n"
                                  "\n"
                                  "xs EH K S IH Z";
    EXPECT_EQ(
        SphinxVocabulary::dictionaryFor(dictionary, {QStringLiteral("read"), QStringLiteral("xs")}),
        QByteArray("read R EH D\nread(2) R IY D\nxs EH K S IH Z\n"));
    EXPECT_TRUE(SphinxVocabulary::dictionaryFor(dictionary, {}).isEmpty());
}
