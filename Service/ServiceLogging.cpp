#include "ServiceLogging.h"

Q_LOGGING_CATEGORY(lcService, "parlo.service", QtInfoMsg)
Q_LOGGING_CATEGORY(lcServiceHttp, "parlo.service.http", QtInfoMsg)
