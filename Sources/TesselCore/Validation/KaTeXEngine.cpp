#include "Validation/KaTeXEngine.h"

#include "Support/Regex.h"
#include "Support/Text.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <cstdio>
#include <cstdlib>

#include <JavaScriptCore/JavaScript.h>

// Exported by JavaScriptCore but declared only in its private headers: a watchdog that ends
// any script running longer than the limit.
extern "C" {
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
var tesselMaxExpand = 300;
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
    JSStringRelease(string);
    return text;
}

std::optional<QString> readUtf8(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The deepest nesting of groups, \left … \right and \begin … \end, stopping as soon as it
// passes `limit`. Escaped braces and comments do not count.
int nestingDepth(const QString &latex, int limit)
{
    int depth = 0;
    int deepest = 0;
    const auto command = [&](qsizetype at, QLatin1String name) {
        return QStringView(latex).mid(at, name.size()) == name
            && (at + name.size() >= latex.size() || !latex.at(at + name.size()).isLetter());
    };
    for (qsizetype i = 0; i < latex.size() && deepest <= limit; ++i) {
        const QChar c = latex.at(i);
        if (c == QLatin1Char('\\')) {
            if (command(i + 1, QLatin1String("left")) || command(i + 1, QLatin1String("begin")))
                deepest = std::max(deepest, ++depth);
            else if (command(i + 1, QLatin1String("right")) || command(i + 1, QLatin1String("end")))
                depth = std::max(0, depth - 1);
            ++i; // the escaped character or the command's first letter
        } else if (c == QLatin1Char('%')) {
            while (i + 1 < latex.size() && latex.at(i + 1) != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('{')) {
            deepest = std::max(deepest, ++depth);
        } else if (c == QLatin1Char('}')) {
            depth = std::max(0, depth - 1);
        }
    }
    return deepest;
}

const char *glueName(int index)
{
    static const char *const names[] = {"tesselParseError", "tesselParseTree", "tesselMathML"};
    return names[index];
}

} // namespace

struct KaTeXEngine::Context
{
    JSGlobalContextRef context = nullptr;
    JSObjectRef functions[3] = {};

    ~Context()
    {
        if (!context)
            return;
        for (JSObjectRef function : functions) {
            if (function)
                JSValueUnprotect(context, function);
        }
        JSGlobalContextRelease(context);
    }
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
        try {
            return new KaTeXEngine();
        } catch (const LoadError &error) {
            std::fprintf(stderr, "KaTeX failed to load: %s\n",
                         error.description().toLocal8Bit().constData());
            std::fflush(stderr);
            std::abort();
        }
    }();
    return *engine;
}

std::optional<QString> KaTeXEngine::resourceDirectory()
{
    const QString path = QStringLiteral(":/TesselCore/katex");
    if (!QDir(path).exists())
        return std::nullopt;
    return path;
}

KaTeXEngine::KaTeXEngine(const QString &resourceRoot)
{
    const QString folder = resourceRoot + QStringLiteral("/katex");
    if (!QDir(folder).exists())
        throw LoadError::missingResource();
    const auto script = readUtf8(folder + QStringLiteral("/katex.min.js"));
    if (!script)
        throw LoadError::missingResource();
    const auto version = readUtf8(folder + QStringLiteral("/VERSION"));
    m_version = version ? Text::trimmed(*version) : QStringLiteral("unknown");

    auto context = std::make_unique<Context>();
    JSContextGroupRef group = JSContextGroupCreate();
    context->context = JSGlobalContextCreateInGroup(group, nullptr);
    // Formulas come from model answers and user edits: a macro bomb must not hold the engine
    // (and every caller waiting on its lock) for minutes.
    JSContextGroupSetExecutionTimeLimit(group, callTimeLimitSeconds, nullptr, nullptr);
    JSContextGroupRelease(group);
    if (!context->context)
        throw LoadError::missingResource();
    JSGlobalContextRef js = context->context;

    // The glue is evaluated even when KaTeX failed; the latest exception is the one reported.
    std::optional<QString> exceptionText;
    for (const QString &source : {*script, QString::fromUtf8(glueScript)}) {
        JSValueRef exception = nullptr;
        JSEvaluateScript(js, JSString(source).ref, nullptr, nullptr, 1, &exception);
        if (exception)
            exceptionText = valueText(js, exception);
    }
    if (exceptionText)
        throw LoadError::scriptException(*exceptionText);

    JSObjectRef global = JSContextGetGlobalObject(js);
    for (int i = 0; i < 3; ++i) {
        JSValueRef value = JSObjectGetProperty(js, global, JSString(glueName(i)).ref, nullptr);
        if (value && JSValueIsObject(js, value)) {
            JSObjectRef function = JSValueToObject(js, value, nullptr);
            if (function && JSObjectIsFunction(js, function)) {
                JSValueProtect(js, function);
                context->functions[i] = function;
            }
        }
    }
    m_context = std::move(context);
}

KaTeXEngine::~KaTeXEngine() = default;

std::optional<QString> KaTeXEngine::call(Glue function, const QString &latex,
                                         bool displayMode) const
{
    const JSString text(latex);
    // The value is turned into text while the lock is held: once it is released, another
    // thread's call may collect it.
    std::lock_guard guard(m_lock);
    JSGlobalContextRef js = m_context->context;
    JSObjectRef glue = m_context->functions[int(function)];
    if (!glue)
        return std::nullopt;
    const JSValueRef arguments[2]
        = {JSValueMakeString(js, text.ref), JSValueMakeBoolean(js, displayMode)};
    JSValueRef exception = nullptr;
    JSValueRef result = JSObjectCallAsFunction(js, glue, nullptr, 2, arguments, &exception);
    if (exception) {
        // The glue catches KaTeX's failures; anything escaping it (an exhausted stack while
        // unwinding) is still an ordinary failure.
        if (function != Glue::parseError)
            return std::nullopt;
        const QString message = valueText(js, exception);
        // The watchdog's termination carries no useful message of its own.
        if (message.isEmpty() || message.contains(QLatin1String("terminated")))
            return QStringLiteral("KaTeX took longer than %1 seconds on this input")
                .arg(callTimeLimitSeconds);
        return message;
    }
    if (!result || JSValueIsNull(js, result) || JSValueIsUndefined(js, result))
        return std::nullopt;
    return valueText(js, result);
}

std::optional<QString> KaTeXEngine::parseError(const QString &latex, bool displayMode) const
{
    if (nestingDepth(latex, maxNesting) > maxNesting)
        return QStringLiteral("Expression nested too deeply (more than %1 levels)").arg(maxNesting);
    if (latex.size() > maxLength)
        return QStringLiteral("The LaTeX is longer than %1 characters").arg(maxLength);
    return call(Glue::parseError, latex, displayMode);
}

std::optional<QString> KaTeXEngine::parseTreeJSON(const QString &latex) const
{
    if (latex.size() > maxLength)
        return std::nullopt;
    if (nestingDepth(latex, maxNesting) > maxNesting)
        return std::nullopt;
    return call(Glue::parseTree, latex, false);
}

std::optional<QString> KaTeXEngine::mathML(const QString &latex, bool displayMode) const
{
    if (latex.size() > maxLength)
        return std::nullopt;
    if (nestingDepth(latex, maxNesting) > maxNesting)
        return std::nullopt;
    return call(Glue::mathML, latex, displayMode);
}

std::optional<QString> KaTeXEngine::officeMathML(const QString &latex, bool displayMode) const
{
    const auto rendered = mathML(latex, displayMode);
    if (!rendered)
        return std::nullopt;
    const qsizetype start = rendered->indexOf(QLatin1String("<math"));
    if (start < 0)
        return std::nullopt;
    const qsizetype close = rendered->lastIndexOf(QLatin1String("</math>"));
    if (close < 0 || close < start)
        return std::nullopt;
    QString element = rendered->mid(start, close + 7 - start);
    static const Regex annotation(QStringLiteral("<annotation[^>]*>[\\s\\S]*?</annotation>"));
    if (const auto match = annotation.firstMatch(element))
        element.remove(match->range().start, match->range().length);
    return element;
}
