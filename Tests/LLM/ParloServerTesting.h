#pragma once

// The fixture of the vendor-service client tests: the fake service on 127.0.0.1, a network
// session that remembers every address asked for, and a virtual clock for the call deadline.

#include "LLM/ParloServer.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeParloServer.h"
#include "Support/LoopbackNetworkAccessManager.h"

#include <gtest/gtest.h>
#include <ostream>

static inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const ParloServer::ServerError &error, std::ostream *os)
{
    *os << (error.kind() == ParloServer::ServerError::Kind::refused ? "refused(" : "unreachable(")
        << error.code().toStdString() << ", " << error.message().toStdString() << ")";
}

class ParloServerTest : public ::testing::Test
{
protected:
    using ServerError = ParloServer::ServerError;

    ParloServer server(const QString &path = QString()) const
    {
        return ParloServer {fake.baseURL(path), network, clock};
    }
    ParloServer server(const QUrl &base) const { return ParloServer {base, network, clock}; }

    template<typename T>
    // Runs `task` to its end; a large answer may take long on a loaded machine, so the wait
    // gives up only when the fake service has delivered nothing for `idleMs`.
    std::shared_ptr<AsyncTesting::Outcome<T>> finish(QCoro::Task<T> &&task, int idleMs = 5000)
    {
        auto outcome = AsyncTesting::observe(std::move(task));
        EXPECT_TRUE(AsyncTesting::runWhileProgressing(
            [&] { return outcome->ended; }, [this] { return fake.bytesDelivered(); }, idleMs));
        return outcome;
    }

    template<typename E, typename T>
    static std::optional<E> failure(const std::shared_ptr<AsyncTesting::Outcome<T>> &outcome)
    {
        try {
            if (outcome->failure)
                std::rethrow_exception(outcome->failure);
        } catch (const E &error) {
            return error;
        } catch (...) { }
        return std::nullopt;
    }

    static ServerError fallback(int status)
    {
        return ServerError::refused(
            QStringLiteral("http_%1").arg(status),
            QStringLiteral("The server answered with HTTP %1.").arg(status));
    }

    FakeParloServer fake;
    std::shared_ptr<LoopbackNetworkAccessManager> network = LoopbackNetworkAccessManager::make();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
};
