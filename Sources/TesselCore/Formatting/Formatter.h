#pragma once

#include "FormatResult.h"
#include "Formatting/FormatRequest.h"
#include "Support/Async.h"

// What every caller holds a formatter through.
class Formatter
{
public:
    virtual ~Formatter() = default;

    // Fails with the completion client's failures, or with Cancelled.
    virtual QCoro::Task<FormatResult> format(FormatRequest request, CancelToken cancel) = 0;
    // Prepares for a first request; returns at once and cannot fail.
    virtual void warmUp() { }
};
