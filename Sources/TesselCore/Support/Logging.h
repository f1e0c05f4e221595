#pragma once

// One logging category per room of the core and of the application, declared here once (the
// service, which stands apart, has its own: Service/ServiceLogging.h). Warnings and errors show by
// default, debug lines only when a rule turns them on: QT_LOGGING_RULES="parlo.sync.debug=true".
// Shorthands from before the categories stay: TESSEL_VERBOSE=1 turns on parlo.llm's debug lines
// (each formatter request's retries), PARLO_DEBUG_WARMUP=1 parlo.speech's (the recogniser's
// warm-ups) and TESSEL_RENDER_DEBUG=1 parlo.platform's (the formula renderer's probe) and the web
// engine's own lines.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSupport) // parlo.support      Support/
Q_DECLARE_LOGGING_CATEGORY(lcCore) // parlo.core            the shared value types
Q_DECLARE_LOGGING_CATEGORY(lcValidation) // parlo.validation  Validation/ (KaTeX)
Q_DECLARE_LOGGING_CATEGORY(lcSpeech) // parlo.speech        Speech/
Q_DECLARE_LOGGING_CATEGORY(lcAtSpi) // parlo.atspi          Platform/AtSpi/
Q_DECLARE_LOGGING_CATEGORY(lcPulse) // parlo.pulse          Platform/Pulse/
Q_DECLARE_LOGGING_CATEGORY(lcSecret) // parlo.secret        Platform/Secret/
Q_DECLARE_LOGGING_CATEGORY(lcLLM) // parlo.llm              LLM/
Q_DECLARE_LOGGING_CATEGORY(lcFormatting) // parlo.formatting  Formatting/
Q_DECLARE_LOGGING_CATEGORY(lcInsertion) // parlo.insertion  Insertion/
Q_DECLARE_LOGGING_CATEGORY(lcEval) // parlo.eval            Eval/
Q_DECLARE_LOGGING_CATEGORY(lcStore) // parlo.store          Store/
Q_DECLARE_LOGGING_CATEGORY(lcRules) // parlo.rules          Rules/
Q_DECLARE_LOGGING_CATEGORY(lcLearning) // parlo.learning    Learning/
Q_DECLARE_LOGGING_CATEGORY(lcX11) // parlo.x11              Platform/X11/
Q_DECLARE_LOGGING_CATEGORY(lcPlatform) // parlo.platform    Platform/
Q_DECLARE_LOGGING_CATEGORY(lcSync) // parlo.sync            Account/ (sign-in, sync, samples)
Q_DECLARE_LOGGING_CATEGORY(lcDictation) // parlo.dictation  Dictation/

// The application's rooms (App/), listed here so that every category is in one place.
Q_DECLARE_LOGGING_CATEGORY(lcApp) // parlo.app               App/ (AppModel, self test)
Q_DECLARE_LOGGING_CATEGORY(lcAppModel) // parlo.app.model    App/Model/
Q_DECLARE_LOGGING_CATEGORY(lcShell) // parlo.app.shell       App/Shell/
Q_DECLARE_LOGGING_CATEGORY(lcPanels) // parlo.app.panels     App/Panels/
Q_DECLARE_LOGGING_CATEGORY(lcWindows) // parlo.app.windows   App/Windows/

namespace Logging {

// The shorthands above as category rules, plus the web engine kept quiet unless the renderer's
// shorthand is on. Call once at start-up (again after changing them); QT_LOGGING_RULES still
// overrides every rule set here.
void applyEnvironment();

// One warning line under `category`: what was given up and why, the reason being the current
// exception's description. Call only inside a catch block; the reason is the failure's own
// user-facing sentence, which never holds a secret.
void warnGivenUp(const QLoggingCategory &category, const char *what);

} // namespace Logging
