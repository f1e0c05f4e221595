#pragma once

#include "Support/Error.h"

#include <QString>
#include <memory>
#include <optional>

// The one copy of KaTeX in the process: parses, validates and renders LaTeX in a
// JavaScriptCore context. Every operation may be called from any thread; all of them run, one at
// a time, on the engine's own thread, whose stack size is fixed, so a verdict never depends on
// the caller's stack (JavaScriptCore turns nesting too deep for it into an ordinary error).
// Nothing throws after loading.
class KaTeXEngine
{
public:
    class LoadError : public TesselError
    {
    public:
        enum class Kind { scriptException, missingResource };

        static LoadError scriptException(QString text) { return {Kind::scriptException, text}; }
        static LoadError missingResource() { return {Kind::missingResource, {}}; }

        Kind kind() const { return m_kind; }
        const QString &exceptionText() const { return m_text; } // scriptException only
        QString description() const override;

    private:
        LoadError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) { }
        Kind m_kind;
        QString m_text;
    };

    // Far above any dictated formula; longer input is refused without calling KaTeX.
    static constexpr qsizetype maxLength = 20'000;
    // The stack of the engine's thread.
    static constexpr uint stackSize = 8u << 20;

    struct Limits
    {
        // KaTeX's own bound on macro expansions: a macro bomb stops with KaTeX's error.
        int maxExpand = 300;
        // A call running longer is ended by JavaScriptCore's watchdog and fails; the engine
        // stays usable.
        double callTimeLimitSeconds = 2.0;
        // Macro definitions (\def, \newcommand, \let, ...) are refused without calling KaTeX:
        // within the expansion limit a definition can still multiply a short input into
        // gigabytes of tokens, and no dictated formula needs one.
        bool macroDefinitions = false;
    };

    // The process-wide engine, created on first use; a load failure ends the process.
    static KaTeXEngine &shared();

    // Loads KaTeX from the "katex" folder under `resourceRoot`. Throws LoadError.
    explicit KaTeXEngine(const QString &resourceRoot = QStringLiteral(":/TesselCore"));
    KaTeXEngine(const QString &resourceRoot, Limits limits);
    ~KaTeXEngine();
    KaTeXEngine(const KaTeXEngine &) = delete;
    KaTeXEngine &operator=(const KaTeXEngine &) = delete;

    // The "katex" folder of the core resources, when it is there.
    static std::optional<QString> resourceDirectory();

    const QString &version() const { return m_version; }

    // The first macro-defining command in the LaTeX ("\\def"), read as KaTeX reads control
    // sequences; nothing when there is none.
    static std::optional<QString> macroDefinition(const QString &latex);

    // KaTeX's message when it rejects the LaTeX in that mode; nothing when it accepts it.
    std::optional<QString> parseError(const QString &latex, bool displayMode) const;
    // KaTeX's inline-mode parse tree as JSON, without source positions ("loc").
    std::optional<QString> parseTreeJSON(const QString &latex) const;
    // KaTeX's MathML inside its wrapper element.
    std::optional<QString> mathML(const QString &latex, bool displayMode) const;
    // The bare <math> element, without the wrapper and the TeX annotation.
    std::optional<QString> officeMathML(const QString &latex, bool displayMode) const;

    const Limits &limits() const { return m_limits; }

private:
    struct Context;
    class Thread;

    // Creates the context and evaluates KaTeX and the glue; on the engine's thread.
    static std::unique_ptr<Context> load(const QString &script, Limits limits);

    // Why the LaTeX is refused without calling KaTeX (too long, a macro definition); nothing
    // when it may be parsed.
    std::optional<QString> refusal(const QString &latex) const;

    enum class Glue { parseError, parseTree, mathML };
    // The glue function's result as text; nothing for JavaScript null or a failed call.
    std::optional<QString> call(Glue function, const QString &latex, bool displayMode) const;

    QString m_version;
    Limits m_limits;
    std::unique_ptr<Thread> m_thread;
    std::unique_ptr<Context> m_context; // used on m_thread only
};
