/*
 * Defines how a model answer is written to and read from JSON.
 */
#include "LLMResponse.h"

#include "Support/JsonFields.h"

TESSEL_JSON_FIELDS(LLMResponse, text, finishReason, promptTokens, outputTokens, thoughtTokens,
                   cachedTokens, latencySeconds, attemptSeconds, modelVersion, fromCache)
