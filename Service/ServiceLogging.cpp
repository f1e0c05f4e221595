#include "ServiceLogging.h"

Q_LOGGING_CATEGORY(lcService, "parlo.service", QtInfoMsg)
