#include "LearningLog.h"

// Step-by-step lines (debug) stay off unless QT_LOGGING_RULES turns them on.
Q_LOGGING_CATEGORY(learningLog, "parlo.learning", QtInfoMsg)
