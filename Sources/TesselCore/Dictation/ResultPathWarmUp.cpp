/*
 * Pushes one made-up sentence through the steps a real result takes and drops every outcome, so
 * that only the effects of first use remain. The hand-built answer is interpreted into segments,
 * the finished result feeds the planner, and each plan is fitted to a sample context. One shared
 * KaTeX engine serves the validator, the planner and the readable form.
 */
#include "Dictation/ResultPathWarmUp.h"

#include "Formatting/AnswerInterpretation.h"
#include "Formatting/FormatterPrompt.h"
#include "Formatting/ResultFinishing.h"
#include "Insertion/InsertionContext.h"
#include "Insertion/InsertionPlanner.h"
#include "Insertion/UnicodeMath.h"
#include "Support/Json.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

namespace ResultPathWarmUp {

void run()
{
    InsertionContext::prepare();

    const KaTeXEngine &katex = KaTeXEngine::shared();
    FormatRequest request;
    request.transcript = QStringLiteral("the derivative of x squared is two x");
    request.mode = DictationMode::autoDetect;
    // The returned message is dropped: the answer below is written by hand and does not depend on
    // it.
    FormatterPrompt::userMessage(request.transcript, request.mode, std::nullopt, {});

    // An answer in the formatter's shape, with prose and formulas, inline and on their own.
    Json segments = Json::array();
    const auto add = [&segments](const char *kind, const char *content) {
        segments.push_back(Json {{"kind", kind}, {"content", content}});
    };
    add("text", "The derivative of ");
    add("math", "x^2");
    add("text", " is ");
    add("math", "2x");
    add("text", ". ");
    add("math", "\\frac{d}{dx} \\sqrt{x} = \\frac{1}{2\\sqrt{x}}");
    // The segments are encoded to text although they already exist as JSON, because interpret
    // takes the answer as a string and its parsing is to run as well.
    const QString answer = QString::fromUtf8(JsonCoding::encode(Json {{"segments", segments}}));
    const AnswerInterpretation::Interpretation reading
        = AnswerInterpretation::interpret(answer, request.mode, KaTeXValidator(katex));
    const FormatResult result = ResultFinishing::finished(reading.segments, request);

    const InsertionPlanner planner(katex);
    for (const InsertionMethod &method :
         {InsertionMethod::paste(Delimiters::dollar()), InsertionMethod::pasteReadable(),
          InsertionMethod::pasteMathML()}) {
        const InsertionPlan plan = planner.plan(result.segments, DictationMode::dictate, method);
        InsertionContext::fit(plan, QStringLiteral("Before it, "), true, {});
    }
    UnicodeMath(katex).readable(result.text);
}

} // namespace ResultPathWarmUp
