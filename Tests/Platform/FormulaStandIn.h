#pragma once

// What the tests of the formula pictures' child share: the real parlo-formulas, how long a cold
// one may take, and a stand-in for it.

#include "Tessel.h"

#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace FormulaTesting {

inline const QString program = QStringLiteral(PARLO_FORMULAS_EXECUTABLE);
// A cold child starts its web engine first; on a busy machine that takes a while.
constexpr int renderWaitMs = 120000;

inline bool processGone(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0;
}

// The version line this program's child writes first.
inline QByteArray versionLine()
{
    return "printf '{\"parloFormulas\":\"" + Tessel::version().toUtf8() + "\"}\\n'\n";
}

// A stand-in for parlo-formulas: a shell script that names this version (or does `greeting`),
// reads the request and then does `body`.
class StandIn
{
public:
    explicit StandIn(const QByteArray &body, const QByteArray &greeting = versionLine())
    {
        QFile script(m_folder.filePath(QStringLiteral("parlo-formulas")));
        if (!script.open(QIODevice::WriteOnly)
            || script.write("#!/bin/sh\n" + greeting + "read request\n" + body + '\n') < 0)
            ADD_FAILURE() << "the stand-in was not written";
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                              | QFileDevice::ExeOwner);
    }
    QString folder() const { return m_folder.path(); }
    QString path() const { return m_folder.filePath(QStringLiteral("parlo-formulas")); }

private:
    QTemporaryDir m_folder;
};

} // namespace FormulaTesting
