// Runs the application's quit on the quit signals, its main thread either free ("orderly") or
// held for good ("stuck"), and says "ready" on its standard output once the signals are in place.
// The tests send it SIGTERM and read how it ended.
#include "Shell/QuitSignals.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool stuck = argc > 1 && std::strcmp(argv[1], "stuck") == 0;
    QuitSignals quitSignals;
    QTimer::singleShot(0, &app, [stuck] {
        std::printf("ready\n");
        std::fflush(stdout);
        // A main thread that never comes back to the loop: only the watchdog can end the quit.
        while (stuck)
            ::pause();
    });
    return app.exec();
}
