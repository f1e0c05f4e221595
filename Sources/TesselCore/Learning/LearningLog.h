#pragma once

// The diagnostics of learning from the user's edits, "parlo.learning": why a correction made in
// another application was not learned from (a field that stopped answering, an insertion that
// could no longer be found). The lines name what happened, never the text.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(learningLog)
