// parlo-formulas: draws formula pictures for Parlo in a process of its own, so that Qt WebEngine
// never starts in the application. Parlo starts it beside itself and speaks to it over its
// standard input and output (FormulaServer); it ends with its input, or with Parlo.
#include "FormulaServer.h"
#include "Platform/FormulaPictureWire.h"
#include "Platform/MathImageRenderer.h"
#include "Platform/RendererLogging.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    // Ends with the application even when it is killed (a start by hand included).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);

    // Qt WebEngine's sandbox refuses to start for root and ends the whole process at the first
    // formula drawn; its pages are only our own formulas, so root runs it without the sandbox.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Before the web engine starts.
    RendererLogging::quietUnlessDebugging();
    // Nothing of it is ever shown: it needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    QGuiApplication application(argc, argv);
    QCommandLineParser options;
    const QCommandLineOption limit(QStringLiteral("render-limit"),
                                   QStringLiteral("The longest one render may take, in seconds."),
                                   QStringLiteral("seconds"),
                                   QString::number(FormulaPictureWire::renderLimitSeconds));
    options.addOption(limit);
    options.process(application);
    bool numeric = false;
    const double seconds = options.value(limit).toDouble(&numeric);
    if (!numeric || !(seconds > 0)) {
        std::fprintf(stderr, "parlo-formulas: --render-limit takes a number of seconds above 0\n");
        return 2;
    }
    // Made after the application, so that its page goes before the web engine's profile.
    MathImageRenderer renderer;
    renderer.setTimeLimit(seconds);
    FormulaServer server(renderer);
    return application.exec();
}
