#pragma once

// Makes the vendor-service client for one request from the settings as they are at that moment,
// over the process's shared network session, so a changed server address applies to the next
// request. Nothing is cached.

#include "LLM/ParloServer.h"
#include "TesselSettings.h"

#include <QNetworkAccessManager>
#include <memory>

struct ParloServerFactory
{
    std::shared_ptr<QNetworkAccessManager> network;
    std::shared_ptr<Clock> clock = Clock::real();

    ParloServer make(const TesselSettings &settings) const
    {
        return ParloServer {settings.serverURL(), network, clock};
    }
};
