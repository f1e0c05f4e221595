#pragma once

#include "Formatting/AnswerInterpretation.h"
#include "Formatting/FormatPieces.h"
#include "Formatting/Formatter.h"
#include "Formatting/FormatterPrompt.h"
#include "Formatting/ResultFinishing.h"
#include "LLM/LLMClient.h"
#include "Validation/LatexValidator.h"

#include <memory>
#include <optional>

// The formatter: asks a language model for text and math segments, checks the answer, repairs it
// once at most, falls back to the plain transcript, and finishes a usable answer into the result.
// Long transcripts are cut at sentence ends and their pieces formatted side by side.
class LLMFormatter : public Formatter
{
public:
    struct GenerationSettings
    {
        std::optional<QString> thinkingLevel;
        qint64 maxOutputTokens = 0;
        bool operator==(const GenerationSettings &) const = default;
    };

    static constexpr qsizetype pieceLimit = 1500;

    LLMFormatter(std::shared_ptr<LLMClient> client, std::shared_ptr<const LatexValidator> validator,
                 QString model, FormatterPrompt prompt);

    std::shared_ptr<LLMClient> client;
    std::shared_ptr<const LatexValidator> validator;
    QString model;
    FormatterPrompt prompt;

    QCoro::Task<FormatResult> format(FormatRequest request, CancelToken cancel) override;
    void warmUp() override;

    static GenerationSettings generationSettings(const QString &model);

    // The steps of the pipeline, under the formatter's own name.
    AnswerInterpretation::Interpretation interpret(const QString &answer, DictationMode mode) const
    {
        return AnswerInterpretation::interpret(answer, mode, *validator);
    }
    static std::optional<QStringList> pieces(const QString &text, qsizetype limit)
    {
        return FormatPieces::pieces(text, limit);
    }
    static FormatResult joined(const QList<FormatResult> &results)
    {
        return FormatPieces::joined(results);
    }
    static Segments normalize(const Segments &s) { return AnswerInterpretation::normalize(s); }
    static bool isOnlyMath(const Segments &s) { return AnswerInterpretation::isOnlyMath(s); }
    static QString restoreEscapes(const QString &latex)
    {
        return AnswerInterpretation::restoreEscapes(latex);
    }
    static QString collapseDoubledBackslashes(const QString &latex)
    {
        return AnswerInterpretation::collapseDoubledBackslashes(latex);
    }
    static QString stripDelimiters(const QString &latex)
    {
        return AnswerInterpretation::stripDelimiters(latex);
    }

private:
    static QCoro::Task<FormatResult> formatOne(LLMFormatter self, FormatRequest request,
                                               CancelToken cancel);
    LLMRequest firstRequest(const FormatRequest &request) const;
};
