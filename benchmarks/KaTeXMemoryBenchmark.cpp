// Peak memory of the KaTeX engine on hostile input: the growth of the process's peak resident
// size over the loaded engine, for the inputs that once took gigabytes and for the largest
// inputs the engine accepts. Goal: every growth under 256 MB.
#include "Validation/KaTeXEngine.h"

#include <QCoreApplication>
#include <cstdio>
#include <sys/resource.h>

namespace {

double peakMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const KaTeXEngine engine;
    (void)engine.parseError(QStringLiteral("x^2"), false);
    const double loaded = peakMegabytes();
    std::printf("KaTeX %s loaded: peak %.0f MB\n", qPrintable(engine.version()), loaded);

    const QString longest = QStringLiteral("x+").repeated(9'999) + QStringLiteral("x");
    // As deep as the length the engine accepts allows: each level is "\frac{" and "}{y}".
    const qsizetype deepest = (KaTeXEngine::maxLength - 1) / 10;
    const struct
    {
        const char *name;
        QString latex;
    } inputs[] = {
        {"8.6 KB definition within the expansion limit",
         QStringLiteral("\\def\\b{") + QStringLiteral("x+").repeated(4000)
             + QStringLiteral("}\\def\\c{") + QStringLiteral("\\b").repeated(280)
             + QStringLiteral("}\\c")},
        {"1.2 KB argument-doubling definition",
         QStringLiteral("\\def\\a#1{") + QStringLiteral("#1").repeated(590)
             + QStringLiteral("}\\a{\\a{x}}")},
        {"longest accepted sum", longest},
        {"built-in macros up to the expansion limit",
         QStringLiteral("a \\iff b \\implies c \\dots ").repeated(120)},
        {"deep nesting",
         QStringLiteral("\\frac{").repeated(deepest) + QStringLiteral("x")
             + QStringLiteral("}{y}").repeated(deepest)},
    };
    bool met = true;
    for (const auto &input : inputs) {
        // Longer input is refused before KaTeX: it would measure nothing.
        if (input.latex.size() > KaTeXEngine::maxLength) {
            std::printf("%-45s %6lld chars  NOT MEASURED: longer than the engine accepts\n",
                        input.name, static_cast<long long>(input.latex.size()));
            met = false;
            continue;
        }
        const auto error = engine.parseError(input.latex, true);
        (void)engine.mathML(input.latex, true);
        (void)engine.parseTreeJSON(input.latex);
        const double growth = peakMegabytes() - loaded;
        met = met && growth < 256;
        std::printf("%-45s %6lld chars  peak growth %7.1f MB  %s\n", input.name,
                    static_cast<long long>(input.latex.size()), growth,
                    error ? qPrintable(error->left(60)) : "accepted");
    }
    std::printf("goal: peak growth < 256 MB for every input: %s\n", met ? "met" : "NOT MET");
    return met ? 0 : 1;
}
