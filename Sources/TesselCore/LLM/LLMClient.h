#pragma once

// What every completion client offers: one request in, one answer out, asynchronously. The
// formatter and the evaluation judge hold their client only through this interface.

#include "LLM/LLMRequest.h"
#include "LLM/LLMResponse.h"
#include "Support/Async.h"

class LLMClient
{
public:
    virtual ~LLMClient() = default;

    // Fails with LLMError, or with another error that passes through (a JSON decoding error),
    // or with Cancelled. Several completions may run on one client at the same time.
    virtual QCoro::Task<LLMResponse> complete(LLMRequest request, CancelToken cancel) = 0;
    // Prepares the client for a first completion; returns at once and cannot fail.
    virtual void warmUp() { }
};
