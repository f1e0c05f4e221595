#include "BuiltInService.h"
#include "Model/LocalServiceLauncher.h"
#include "Model/SingleInstance.h"
#include "SelfTest.h"
#include "Shell/CommandLineMode.h"
#include "Shell/Snapshots.h"
#include "Shell/TesselApp.h"
#include "Store/PreviousInstall.h"
#include "Support/Logging.h"
#include "WhisperProcess.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <cstdio>

namespace {

// The full argument list, program path included, exactly as the process got it.
QStringList argumentList(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int renderSnapshots(int &argc, char **argv, const QString &folder)
{
    // The pictures are drawn off screen; the model's own floating panels, which follow the
    // states the run puts in place, must not flash up on the desktop either.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return Snapshots::run(folder);
}

int runSelfTest(int &argc, char **argv)
{
    // The test works on a thread of its own; it needs an application object, not its loop.
    QCoreApplication app(argc, argv);
    // A running built-in service (the application's, or one run by hand) is found through its
    // data folder and proven; none is started for the test.
    if (BuiltInService::isDefaultLocal())
        BuiltInService::publish(LocalServiceLauncher::find(LocalServiceLauncher::dataFolder()));
    return SelfTest::run();
}

} // namespace

int main(int argc, char **argv)
{
    // In every mode and before anything reads the data folder: an older installation's folder
    // is moved first.
    PreviousInstall::migrate();

    // The logging shorthands, in every mode.
    Logging::applyEnvironment();

    const QStringList arguments = argumentList(argc, argv);
    const CommandLineMode mode = CommandLineMode::from(arguments, QDir::currentPath());
    switch (mode.kind) {
    case CommandLineMode::Kind::snapshot:
        return renderSnapshots(argc, argv, mode.snapshotFolder);
    case CommandLineMode::Kind::selfTest:
        // The self test transcribes with the recogniser.
        Whisper::WhisperGemm::boundSpinning(argv);
        return runSelfTest(argc, argv);
    case CommandLineMode::Kind::help:
        std::fputs(qPrintable(CommandLineMode::usage(arguments.value(0))), stdout);
        return 0;
    case CommandLineMode::Kind::version:
        std::fputs(qPrintable(CommandLineMode::versionLine()), stdout);
        return 0;
    case CommandLineMode::Kind::usageError:
        // Before anything starts, and before a running instance could be asked to open.
        std::fputs(
            qPrintable(CommandLineMode::usageError(arguments.value(0), mode.unknownArgument)),
            stderr);
        return CommandLineMode::usageErrorStatus;
    case CommandLineMode::Kind::application:
        break;
    }
    // The recogniser's product library reads its threads' spin count when the process starts,
    // so setting it costs a second start: only a process that will run the recogniser pays for
    // it. A launch that finds Parlo running hands its arguments over and ends.
    if (!SingleInstance::heldByAnother())
        Whisper::WhisperGemm::boundSpinning(argv);
    return TesselApp::run(argc, argv, arguments);
}
