#pragma once

// What the keyring is like, asked off the main thread as the application asks it (this thread
// answers for a stand-in service meanwhile).

#include "Platform/Secret/SecretStore.h"

#include <QTest>
#include <QtConcurrent>
#include <gtest/gtest.h>

inline SecretStore::Condition conditionNow()
{
    QFuture<SecretStore::Condition> asked
        = QtConcurrent::run([] { return SecretStore::condition(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return asked.isFinished(); }, 20000));
    return asked.isFinished() ? asked.result() : SecretStore::Condition::open;
}
