// The spin-count restart at the start of a process: the process keeps the name of its file (ps,
// top, `pgrep -x` and the task list find it), runs with the bounded count, and the programs it
// starts are given the environment it was given, without the count. A count the user set is
// left alone and passed on as set. The user's OpenMP placement variables pin none of its threads
// to one processor, and the programs it starts get them as the user set them.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <gtest/gtest.h>
#include <sched.h>

namespace {

QString probeSays(const QProcessEnvironment &environment,
                  const QString &argument = QStringLiteral("an-argument"))
{
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(SPIN_START_PROBE_PATH), {argument});
    EXPECT_TRUE(probe.waitForFinished(20000));
    return QString::fromUtf8(probe.readAllStandardOutput());
}

QProcessEnvironment withoutSpinSettings()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"GOMP_SPINCOUNT", "OMP_WAIT_POLICY", "PARLO_WHISPER_SPIN_RESTART",
                             "OMP_PROC_BIND", "OMP_PLACES", "GOMP_CPU_AFFINITY"})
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

// The processors this test may run on, which the probe starts with.
int allowedProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
}

TEST(WhisperProcessTest, PlacementVariablesPinNeitherTheMainThreadNorThePool)
{
    const int allowed = allowedProcessors();
    const QString all = QString::number(allowed);
    const QString expected = QStringLiteral("main=%1\npool=%1\n"
                                            "child=OMP_PLACES=cores OMP_PROC_BIND=close \n")
                                 .arg(all);
    QProcessEnvironment environment = withoutSpinSettings();
    environment.insert(QStringLiteral("OMP_PROC_BIND"), QStringLiteral("close"));
    environment.insert(QStringLiteral("OMP_PLACES"), QStringLiteral("cores"));
    EXPECT_EQ(probeSays(environment, QStringLiteral("placement")), expected);
    // With a count of the user's, which needs no restart of its own.
    environment.insert(QStringLiteral("GOMP_SPINCOUNT"), QStringLiteral("50"));
    EXPECT_EQ(probeSays(environment, QStringLiteral("placement")), expected);

    // The check's own control: a process that is not restarted is pinned by them.
    if (allowed > 2) {
        environment.insert(QStringLiteral("PARLO_WHISPER_SPIN_RESTART"), QStringLiteral("0"));
        const QString pinned = probeSays(environment, QStringLiteral("placement"));
        EXPECT_FALSE(pinned.startsWith(QStringLiteral("main=") + all)) << pinned.toStdString();
    }
}

} // namespace
