/*
 * Defines the logging categories, turns environment variables into filter rules and writes the
 * warning for work that was given up. The parlo rules work by text, so each must spell a category
 * name as the list below does. applyEnvironment gathers its rules and hands them to Qt in one go,
 * while warnGivenUp reads the exception being handled and logs it under the caller's category.
 */
#include "Support/Logging.h"

#include "Support/Error.h"

#include <QStringList>
#include <exception>

Q_LOGGING_CATEGORY(lcSupport, "parlo.support", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCore, "parlo.core", QtInfoMsg)
Q_LOGGING_CATEGORY(lcValidation, "parlo.validation", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSpeech, "parlo.speech", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAtSpi, "parlo.atspi", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPulse, "parlo.pulse", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSecret, "parlo.secret", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLLM, "parlo.llm", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFormatting, "parlo.formatting", QtInfoMsg)
Q_LOGGING_CATEGORY(lcInsertion, "parlo.insertion", QtInfoMsg)
Q_LOGGING_CATEGORY(lcEval, "parlo.eval", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "parlo.store", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRules, "parlo.rules", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLearning, "parlo.learning", QtInfoMsg)
Q_LOGGING_CATEGORY(lcX11, "parlo.x11", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlatform, "parlo.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSync, "parlo.sync", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDictation, "parlo.dictation", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApp, "parlo.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAppModel, "parlo.app.model", QtInfoMsg)
Q_LOGGING_CATEGORY(lcShell, "parlo.app.shell", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPanels, "parlo.app.panels", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWindows, "parlo.app.windows", QtInfoMsg)

namespace Logging {

void applyEnvironment()
{
    QStringList rules;
    // Just the exact text 1 counts; an unset variable, 0 or true adds no rule.
    if (qgetenv("TESSEL_VERBOSE") == "1")
        rules << QStringLiteral("parlo.llm.debug=true");
    if (qgetenv("PARLO_DEBUG_WARMUP") == "1")
        rules << QStringLiteral("parlo.speech.debug=true");
    if (qgetenv("TESSEL_RENDER_DEBUG") == "1") {
        rules << QStringLiteral("parlo.platform.debug=true");
    } else {
        // The web engine's start-up report and the console lines of our own formula pages.
        rules << QStringLiteral("qt.webenginecontext.info=false")
              << QStringLiteral("qt.webenginecontext.debug=false") << QStringLiteral("js.*=false");
    }
    // Each call replaces the rules of the call before, so all are joined into one text, a rule per
    // line, and a variable cleared since then loses its effect.
    QLoggingCategory::setFilterRules(rules.join(QLatin1Char('\n')));
}

void warnGivenUp(const QLoggingCategory &category, const char *what)
{
    if (!category.isWarningEnabled())
        return;
    const QString reason = errorDescription(std::current_exception());
    // The reason goes in as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    QMessageLogger(nullptr, 0, nullptr, category.categoryName())
        .warning("%s: %s", what, qUtf8Printable(reason));
}

} // namespace Logging
