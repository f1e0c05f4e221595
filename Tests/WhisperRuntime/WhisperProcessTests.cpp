// The spin-count restart at the start of a process: the process keeps the name of its file (ps,
// top, `pgrep -x` and the task list find it), runs with the bounded count, and the programs it
// starts are given the environment it was given, without the count. A count the user set is
// left alone and passed on as set.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <gtest/gtest.h>

namespace {

QString probeSays(const QProcessEnvironment &environment)
{
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(SPIN_START_PROBE_PATH), {QStringLiteral("an-argument")});
    EXPECT_TRUE(probe.waitForFinished(20000));
    return QString::fromUtf8(probe.readAllStandardOutput());
}

QProcessEnvironment withoutSpinSettings()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"GOMP_SPINCOUNT", "OMP_WAIT_POLICY", "PARLO_WHISPER_SPIN_RESTART"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

TEST(WhisperProcessTest, TheRestartKeepsTheNameAndGivesChildrenNoCount)
{
    EXPECT_EQ(probeSays(withoutSpinSettings()),
              QStringLiteral("name=SpinStartProbe\nstarted-with-count=1\nown=-\nchild=-\n"));
}

TEST(WhisperProcessTest, ACountTheUserSetIsKeptAndPassedOn)
{
    QProcessEnvironment environment = withoutSpinSettings();
    environment.insert(QStringLiteral("GOMP_SPINCOUNT"), QStringLiteral("50"));
    EXPECT_EQ(probeSays(environment),
              QStringLiteral("name=SpinStartProbe\nstarted-with-count=0\nown=50\n"
                             "child=GOMP_SPINCOUNT=50\n"));
}

} // namespace
