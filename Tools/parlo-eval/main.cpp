// parlo-eval: runs the formatter over a gold set, scores every item, lets the math judge decide
// what does not match strictly, and writes the run summary, the item results, the report and
// the benchmark summary.

#include "EvalClients.h"
#include "EvalOptions.h"
#include "EvalRun.h"
#include "Support/Async.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QTimer>
#include <cstdio>

namespace {

void printError(const QString &text)
{
    std::fputs((QStringLiteral("parlo-eval: ") + text + QLatin1Char('\n')).toUtf8().constData(),
               stderr);
}

QCoro::Task<int> evaluate(QStringList arguments)
{
    const EvalOptions options = EvalOptions::parse(arguments);
    auto client = EvalClients::make(options, QProcessEnvironment::systemEnvironment());
    co_return co_await EvalRun::run(options, std::move(client));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parlo-eval"));
    int status = 1;
    QTimer::singleShot(0, [&] {
        Async::detach([&]() -> QCoro::Task<> {
            try {
                status = co_await evaluate(QCoreApplication::arguments());
            } catch (const CommandLineError &error) {
                printError(error.description()
                           + QStringLiteral(" See parlo-eval --help for the options."));
                status = CommandLineError::exitStatus;
            } catch (...) {
                printError(errorDescription(std::current_exception()));
                status = 1;
            }
            QCoreApplication::exit(status);
        });
    });
    app.exec();
    return status;
}
