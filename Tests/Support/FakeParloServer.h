#pragma once

// A stand-in for the vendor service on 127.0.0.1: scripted answers per endpoint path (e.g.
// "/v1/complete"), a healthy "/v1/health" unless scripted otherwise, and a log of requests.

#include "Support/FakeHttpServer.h"

#include <optional>

class FakeParloServer : public FakeHttpServer
{
public:
    // A completion answer {"text": …} plus any further members.
    static Answer completion(const QString &text, const Json &more = Json::object(),
                             int status = 200);
    // A refusal {"error": code, "message": message}.
    static Answer refusal(int status, const QString &code, const QString &message);

    FakeParloServer();
    // The base address clients are given (the server's root, or a path under it).
    QUrl baseURL(const QString &path = QString()) const;
};
