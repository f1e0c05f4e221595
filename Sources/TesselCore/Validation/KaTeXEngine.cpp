/*
 * Checks LaTeX and converts it to a parse tree or MathML by running KaTeX inside JavaScriptCore. A
 * request first passes refusal(); then call() queues a job on the engine's one thread and blocks
 * until it is done. The JavaScript context is created, used and released on that thread. load()
 * evaluates KaTeX, the glue and the settings, then keeps the glue functions by index. Results are
 * optional strings: no value means no error reported from parseError, but failure from the
 * conversions.
 */
#include "Validation/KaTeXEngine.h"

#include "Support/Logging.h"
#include "Support/Regex.h"
#include "Support/Text.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringDecoder>
#include <QThread>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

#include <JavaScriptCore/JavaScript.h>

// Exported by JavaScriptCore but declared only in its private headers: a watchdog that ends
// any script running longer than the limit.
extern "C" {
// These declarations must match the library's own: with C linkage the linker does not notice a
// differing parameter type.
typedef bool (*JSShouldTerminateCallback)(JSContextRef, void *);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef, double limit,
                                                   JSShouldTerminateCallback, void *context);
}

namespace {

// Evaluated right after KaTeX; the engine calls only these functions.
constexpr const char *glueScript = R"JS(
var tesselOptions = function (displayMode) {
    return { displayMode: displayMode, throwOnError: true, output: "mathml", strict: "ignore",
             trust: false, maxExpand: tesselMaxExpand };
};
var tesselParseError = function (tex, displayMode) {
    try {
        katex.renderToString(tex, tesselOptions(displayMode));
        return null;
    } catch (e) {
        return (e && e.message) ? e.message : String(e);
    }
};
var tesselParseTree = function (tex) {
    try {
        var tree = katex.__parse(tex, { strict: "ignore", maxExpand: tesselMaxExpand });
        return JSON.stringify(tree, function (key, value) {
            return key === "loc" ? undefined : value;
        });
    } catch (e) {
        return null;
    }
};
var tesselMathML = function (tex, displayMode) {
    try {
        return katex.renderToString(tex, tesselOptions(displayMode));
    } catch (e) {
        return null;
    }
};
)JS";

struct JSString
{
    // The length is passed explicitly, so a null character inside the text does not cut it short.
    explicit JSString(const QString &text)
        : ref(JSStringCreateWithCharacters(reinterpret_cast<const JSChar *>(text.utf16()),
                                           size_t(text.size())))
    { }
    explicit JSString(const char *utf8) : ref(JSStringCreateWithUTF8CString(utf8)) { }
    ~JSString() { JSStringRelease(ref); }
    JSString(const JSString &) = delete;
    JSString &operator=(const JSString &) = delete;

    JSStringRef ref;
};

QString toQString(JSStringRef string)
{
    // This constructor copies the characters, so the result does not depend on the lifetime of
    // string.
    return QString(reinterpret_cast<const QChar *>(JSStringGetCharactersPtr(string)),
                   qsizetype(JSStringGetLength(string)));
}

// Converts any value to text the way String(value) does; empty when even that throws.
QString valueText(JSContextRef context, JSValueRef value)
{
    JSValueRef exception = nullptr;
    JSStringRef string = JSValueToStringCopy(context, value, &exception);
    if (!string)
        return {};
    QString text = toQString(string);
    // JSValueToStringCopy hands its string to the caller, who has to release it once the text is
    // taken.
    JSStringRelease(string);
    return text;
}

std::optional<QString> readUtf8(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // Stateless makes a sequence cut off at the end of the file an error; a stateful decoder would
    // wait for more bytes.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

const char *glueName(int index)
{
    // The order must agree with the Glue values, because load() stores the functions by this index
    // and call() picks them with int(function).
    static const char *const names[] = {"tesselParseError", "tesselParseTree", "tesselMathML"};
    return names[index];
}

} // namespace

// Owns the global context and the protection on the glue functions. It has to be destroyed on the
// engine's thread, which ~KaTeXEngine() arranges by resetting it in a job.
struct KaTeXEngine::Context
{
    JSGlobalContextRef context = nullptr;
    JSObjectRef functions[3] = {};

    ~Context()
    {
        // load() discards a Context in this state when the global context could not be created.
        if (!context)
            return;
        // Unprotecting needs a live context, so it comes before the release.
        for (JSObjectRef function : functions) {
            if (function)
                JSValueUnprotect(context, function);
        }
        JSGlobalContextRelease(context);
    }
};

// The engine's one thread: runs each job in turn while its caller waits.
class KaTeXEngine::Thread
{
public:
    Thread() : m_thread(QThread::create([this] { loop(); }))
    {
        m_thread->setObjectName(QStringLiteral("KaTeX engine"));
        // Must come before start(), since a running thread's stack size is fixed.
        m_thread->setStackSize(stackSize);
        m_thread->start();
    }
    ~Thread()
    {
        {
            // Set under the mutex, so the loop cannot miss it between testing its condition and
            // going to sleep.
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread->wait();
    }
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // Runs `work` on the engine's thread and gives its result or rethrows its failure.
    template<typename F> auto perform(F &&work)
    {
        // The packaged task captures either the result or the exception, so a LoadError thrown
        // inside load() surfaces in the engine's constructor.
        std::packaged_task<std::invoke_result_t<F &>()> task(std::forward<F>(work));
        auto result = task.get_future();
        {
            const std::lock_guard lock(m_mutex);
            // std::function needs a copyable callable and a packaged task can only be moved, so
            // the queue gets a reference to the one on this stack. The caller must therefore stay
            // in this function until the job has run.
            m_jobs.emplace_back([&task] { task(); });
        }
        m_wake.notify_one();
        // Blocks until the job is done. Calling perform() from inside a job would deadlock, since
        // the only thread that could run the new job would be waiting for it.
        return result.get();
    }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                // The wait ends with an empty queue only when stopping, so jobs already queued are
                // run before the thread exits.
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Runs with the mutex released, so other callers can queue work while a script is
            // busy.
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::unique_ptr<QThread> m_thread;
};

QString KaTeXEngine::LoadError::description() const
{
    switch (m_kind) {
    case Kind::scriptException:
        return QStringLiteral("scriptException(\"%1\")").arg(m_text);
    case Kind::missingResource:
        return QStringLiteral("missingResource");
    }
    return {};
}

KaTeXEngine &KaTeXEngine::shared()
{
    // Never destroyed: background threads may still call it while the process exits.
    static KaTeXEngine *const engine = [] {
        // The static's initialiser runs once, and threads arriving meanwhile wait for it. A
        // LoadError ends the process here, so callers have no failure to handle.
        try {
            return new KaTeXEngine();
        } catch (const LoadError &error) {
            qCCritical(lcValidation, "KaTeX failed to load: %s",
                       qUtf8Printable(error.description()));
            std::abort();
        }
    }();
    return *engine;
}

std::optional<QString> KaTeXEngine::resourceDirectory()
{
    // This path already ends in "katex", while the constructor appends that folder to its root
    // itself, so the two are not interchangeable.
    const QString path = QStringLiteral(":/TesselCore/katex");
    if (!QDir(path).exists())
        return std::nullopt;
    return path;
}

KaTeXEngine::KaTeXEngine(const QString &resourceRoot) : KaTeXEngine(resourceRoot, Limits()) { }

KaTeXEngine::KaTeXEngine(const QString &resourceRoot, Limits limits)
    : m_limits(limits), m_thread(std::make_unique<Thread>())
{
    const QString folder = resourceRoot + QStringLiteral("/katex");
    if (!QDir(folder).exists())
        throw LoadError::missingResource();
    const auto script = readUtf8(folder + QStringLiteral("/katex.min.js"));
    if (!script)
        throw LoadError::missingResource();
    // The version is informative only: when it cannot be read it becomes "unknown", whereas an
    // unreadable script stops construction.
    const auto version = readUtf8(folder + QStringLiteral("/VERSION"));
    m_version = version ? Text::trimmed(*version) : QStringLiteral("unknown");
    m_context = m_thread->perform([&] { return load(*script, m_limits); });
}

KaTeXEngine::~KaTeXEngine()
{
    // The context is released on the thread that used it.
    m_thread->perform([this] { m_context.reset(); });
}

std::unique_ptr<KaTeXEngine::Context> KaTeXEngine::load(const QString &script, Limits limits)
{
    auto context = std::make_unique<Context>();
    // The group is created explicitly because the time limit below is set per group.
    JSContextGroupRef group = JSContextGroupCreate();
    context->context = JSGlobalContextCreateInGroup(group, nullptr);
    if (!context->context) {
        JSContextGroupRelease(group);
        throw LoadError::missingResource();
    }
    JSGlobalContextRef js = context->context;

    // The glue is evaluated even when KaTeX failed; the latest exception is the one reported.
    std::optional<QString> exceptionText;
    const QString settings = QStringLiteral("var tesselMaxExpand = %1;").arg(limits.maxExpand);
    // The glue reads tesselMaxExpand only when one of its functions is called, so defining it last
    // is early enough. No time limit is in force yet, so loading KaTeX itself is not timed.
    for (const QString &source : {script, QString::fromUtf8(glueScript), settings}) {
        JSValueRef exception = nullptr;
        JSEvaluateScript(js, JSString(source).ref, nullptr, nullptr, 1, &exception);
        if (exception)
            exceptionText = valueText(js, exception);
    }
    // Formulas come from model answers and user edits: a macro bomb must not hold the engine
    // (and every caller waiting for it) for minutes.
    JSContextGroupSetExecutionTimeLimit(group, limits.callTimeLimitSeconds, nullptr, nullptr);
    // The global context keeps its own reference to the group, so only this function's reference
    // ends here.
    JSContextGroupRelease(group);
    // Throwing destroys context during unwinding, still on the engine's thread.
    if (exceptionText)
        throw LoadError::scriptException(*exceptionText);

    JSObjectRef global = JSContextGetGlobalObject(js);
    for (int i = 0; i < 3; ++i) {
        JSValueRef value = JSObjectGetProperty(js, global, JSString(glueName(i)).ref, nullptr);
        // A name that is missing or is no function leaves its slot null, which call() tests before
        // use.
        if (value && JSValueIsObject(js, value)) {
            JSObjectRef function = JSValueToObject(js, value, nullptr);
            if (function && JSObjectIsFunction(js, function)) {
                // The garbage collector does not see references kept in C++ heap objects, so the
                // function is protected until ~Context() lifts it.
                JSValueProtect(js, function);
                context->functions[i] = function;
            }
        }
    }
    return context;
}

// Runs one glue function and returns its text, or nothing when it gives null or undefined.
// References to the arguments can be captured because perform() does not return before the job
// ends.
std::optional<QString> KaTeXEngine::call(Glue function, const QString &latex,
                                         bool displayMode) const
{
    return m_thread->perform([&]() -> std::optional<QString> {
        JSGlobalContextRef js = m_context->context;
        JSObjectRef glue = m_context->functions[int(function)];
        if (!glue)
            return std::nullopt;
        const JSString text(latex);
        const JSValueRef arguments[2]
            = {JSValueMakeString(js, text.ref), JSValueMakeBoolean(js, displayMode)};
        JSValueRef exception = nullptr;
        JSValueRef result = JSObjectCallAsFunction(js, glue, nullptr, 2, arguments, &exception);
        if (exception) {
            // The glue catches KaTeX's failures; anything escaping it (an exhausted stack while
            // unwinding, the watchdog's termination) is still an ordinary failure.
            if (function != Glue::parseError)
                return std::nullopt;
            // parseError has to describe the failure in words, since returning nothing would read
            // as valid LaTeX. The conversions have already returned nothing above.
            const QString message = valueText(js, exception);
            // The watchdog's termination carries no useful message of its own.
            if (message.isEmpty() || message.contains(QLatin1String("terminated")))
                return QStringLiteral("KaTeX took longer than %1 seconds on this input")
                    .arg(m_limits.callTimeLimitSeconds);
            return message;
        }
        // Tested before the conversion because valueText would turn a JavaScript null into the
        // text "null".
        if (!result || JSValueIsNull(js, result) || JSValueIsUndefined(js, result))
            return std::nullopt;
        return valueText(js, result);
    });
}

// Scans for control words and returns the first that defines a macro, with its backslash. Names
// are compared whole, so \def is found but \default is not.
std::optional<QString> KaTeXEngine::macroDefinition(const QString &latex)
{
    static const QSet<QString> definers {
        QStringLiteral("def"),
        QStringLiteral("gdef"),
        QStringLiteral("edef"),
        QStringLiteral("xdef"),
        QStringLiteral("let"),
        QStringLiteral("futurelet"),
        QStringLiteral("newcommand"),
        QStringLiteral("renewcommand"),
        QStringLiteral("providecommand"),
    };
    // Since @ counts as a letter, \def@x is read as the single name def@x and not as \def.
    const auto isLetter
        = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'@'; };
    const qsizetype n = latex.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (latex.at(i) != u'\\')
            continue;
        qsizetype end = i + 1;
        while (end < n && isLetter(latex.at(end)))
            ++end;
        // In \\def the first backslash takes the second as its character, so the scan resumes at
        // "d" and plain def is no command.
        if (end == i + 1) {
            ++i; // a control symbol such as "\\": its character is no command name
            continue;
        }
        const QString name = latex.mid(i + 1, end - i - 1);
        if (definers.contains(name))
            return QStringLiteral("\\") + name;
        // The loop's own ++i then moves to the first character after the name: for \frac12 end is
        // 5, and the scan goes on at "1".
        i = end - 1;
    }
    return std::nullopt;
}

std::optional<QString> KaTeXEngine::refusal(const QString &latex) const
{
    // Counts UTF-16 units, and a text of exactly maxLength still passes. Being checked on the
    // caller's thread, refused input never occupies the engine.
    if (latex.size() > maxLength)
        return QStringLiteral("The LaTeX is longer than %1 characters").arg(maxLength);
    if (!m_limits.macroDefinitions) {
        if (const auto definer = macroDefinition(latex))
            return QStringLiteral("The LaTeX defines a macro with %1, which is not supported")
                .arg(*definer);
    }
    return std::nullopt;
}

std::optional<QString> KaTeXEngine::parseError(const QString &latex, bool displayMode) const
{
    // The refusal text itself serves as the error; the conversions below drop it and return
    // nothing.
    if (auto refused = refusal(latex))
        return refused;
    return call(Glue::parseError, latex, displayMode);
}

std::optional<QString> KaTeXEngine::parseTreeJSON(const QString &latex) const
{
    if (refusal(latex))
        return std::nullopt;
    // tesselParseTree takes no display mode, so the false passed here has no effect.
    return call(Glue::parseTree, latex, false);
}

std::optional<QString> KaTeXEngine::mathML(const QString &latex, bool displayMode) const
{
    if (refusal(latex))
        return std::nullopt;
    return call(Glue::mathML, latex, displayMode);
}

std::optional<QString> KaTeXEngine::officeMathML(const QString &latex, bool displayMode) const
{
    const auto rendered = mathML(latex, displayMode);
    if (!rendered)
        return std::nullopt;
    // KaTeX wraps its MathML in a span, so the element is cut out between its opening tag and the
    // last closing one.
    const qsizetype start = rendered->indexOf(QLatin1String("<math"));
    if (start < 0)
        return std::nullopt;
    const qsizetype close = rendered->lastIndexOf(QLatin1String("</math>"));
    if (close < 0 || close < start)
        return std::nullopt;
    // The 7 is the length of "</math>", which keeps the closing tag: with start 20 and close 100
    // the element has 87 characters.
    QString element = rendered->mid(start, close + 7 - start);
    // KaTeX repeats the LaTeX source in an annotation element, which is no part of the formula's
    // layout. [\s\S] also matches line breaks, and the lazy *? stops at the first closing tag.
    // Only the first match is removed.
    static const Regex annotation(QStringLiteral("<annotation[^>]*>[\\s\\S]*?</annotation>"));
    if (const auto match = annotation.firstMatch(element))
        element.remove(match->range().start, match->range().length);
    return element;
}
