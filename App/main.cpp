#include "App/PreviousInstall.h"
#include "Tessel.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

int main(int argc, char **argv)
{
    // Before anything reads the data folder: an older installation's folder is moved first.
    PreviousInstall::migrate();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    for (const QString &argument : arguments) {
        if (argument != QLatin1String("--version")) {
            std::fprintf(stderr, "Usage: parlo [--version]\n");
            return 2;
        }
    }
    std::printf("%s %s\n", qPrintable(Tessel::name), qPrintable(Tessel::version()));
    return 0;
}
