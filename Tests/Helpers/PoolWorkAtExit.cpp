// Starts work on a named pool and lets its application object go while the work still runs,
// then prints "ended" when the work had ended by the time the application object was gone and
// "running" when it had not (it would then run on while the process destroys its statics).
#include "Support/AsyncPool.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <latch>

namespace {

std::atomic<bool> ended {false};

} // namespace

int main(int argc, char **argv)
{
    {
        QCoreApplication app(argc, argv);
        std::latch started(1);
        Async::pool(QStringLiteral("work at exit")).start([&started] {
            started.count_down();
            // Plain work that outlasts the application's destruction by far: no wait on time.
            volatile quint64 sum = 0;
            for (quint64 i = 0; i < 200'000'000; ++i)
                sum = sum + i;
            ended = true;
        });
        started.wait();
    }
    std::puts(ended ? "ended" : "running");
    return 0;
}
