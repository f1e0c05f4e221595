// The built executables' libraries: parlo loads no Qt WebEngine, whose start would hold its main
// loop; its formula pictures come from parlo-formulas, which does.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Every library the dynamic loader would load for `program`, without running it.
QString loadedLibraries(const QString &program)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.start(program, {});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << qPrintable(program) << " was not traced";
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

} // namespace

TEST(ExecutableLibraries, ParloLoadsNoWebEngineAndItsFormulaRendererDoes)
{
    const QString parlo = loadedLibraries(QStringLiteral(PARLO_BINARY_DIR "/App/parlo"));
    const QString formulas
        = loadedLibraries(QStringLiteral(PARLO_BINARY_DIR "/App/parlo-formulas"));
    ASSERT_TRUE(parlo.contains(QLatin1String("libQt6Widgets"))) << qPrintable(parlo);
    for (const char *library :
         {"libQt6WebEngineCore", "libQt6WebEngineWidgets", "libQt6Pdf", "libQt6WebChannel"})
        EXPECT_FALSE(parlo.contains(QLatin1String(library))) << library;
    EXPECT_TRUE(formulas.contains(QLatin1String("libQt6WebEngineCore"))) << qPrintable(formulas);
}
