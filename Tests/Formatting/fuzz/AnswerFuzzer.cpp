// Model answers under a fuzzer: each input is a formatter model's answer, interpreted as the
// formatter does (JSON shape, segments, LaTeX repairs, KaTeX validation), in the mode its first
// byte picks ('d' dictation, 'e' equation, anything else automatic). An answer is accepted when it
// gives usable segments; interpretation must end on anything.

#include "Formatting/AnswerInterpretation.h"
#include "Fuzz/FuzzCount.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <QCoreApplication>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "AnswerFuzzer";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const KaTeXValidator validator(KaTeXEngine::shared());
    if (size == 0)
        return 0;
    const DictationMode mode = data[0] == 'd' ? DictationMode::dictate
        : data[0] == 'e'                      ? DictationMode::equation
                                              : DictationMode::autoDetect;
    const QString answer
        = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const auto interpretation = AnswerInterpretation::interpret(answer, mode, validator);
    FuzzCount::input("AnswerFuzzer", !interpretation.problem.has_value());
    return 0;
}
