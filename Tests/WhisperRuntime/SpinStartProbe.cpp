// Starts as the application does (the recogniser's spin-count restart first), then prints what
// the tests check: its name as the kernel knows it, whether it was started with the bounded
// count, what its own environment holds now and what a program it starts is given. Given
// "placement", it prints instead how many processors its main thread and the recogniser's pool
// workers may run on, and the OpenMP placement variables a program it starts is given.
#include "WhisperProcess.h"
#include "WhisperThreads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sched.h>
#include <string>

namespace {

std::string fileText(const char *path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string childSays(const char *command)
{
    std::string said;
    if (FILE *child = ::popen(command, "r")) {
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
            said.append(buffer, got);
        ::pclose(child);
    }
    return said;
}

int processorsHere()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
}

int placement()
{
    const int onMain = processorsHere();
    // The fewest any thread of the pool's calls may run on, its workers and the caller alike.
    Whisper::WhisperThreads pool(4);
    std::mutex lock;
    int fewest = onMain;
    pool.run(64, [&](size_t) {
        const int here = processorsHere();
        const std::lock_guard hold(lock);
        fewest = std::min(fewest, here);
    });
    std::string child
        = childSays("env | grep -E '^(OMP_PROC_BIND|OMP_PLACES|PARLO_WHISPER)' | sort");
    std::replace(child.begin(), child.end(), '\n', ' ');
    std::printf("main=%d\npool=%d\nchild=%s\n", onMain, fewest, child.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Whisper::WhisperGemm::boundSpinning(argv);
    if (argc > 1 && std::string(argv[1]) == "placement")
        return placement();

    std::string name = fileText("/proc/self/comm");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    // The environment the process was started with, NUL-separated.
    const std::string started = '\0' + fileText("/proc/self/environ");
    const bool startedWithCount
        = started.find(std::string(1, '\0') + "GOMP_SPINCOUNT=2000") != std::string::npos;
    const char *own = std::getenv("GOMP_SPINCOUNT");

    std::string child;
    if (FILE *env = ::popen("env", "r")) {
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, env)) > 0;)
            child.append(buffer, got);
        ::pclose(env);
    }
    std::string childSpin = "-";
    for (size_t at = 0; at < child.size();) {
        const size_t end = std::min(child.find('\n', at), child.size());
        const std::string line = child.substr(at, end - at);
        if (line.rfind("GOMP_SPINCOUNT=", 0) == 0 || line.rfind("PARLO_WHISPER_SPIN", 0) == 0)
            childSpin = line;
        at = end + 1;
    }
    std::printf("name=%s\nstarted-with-count=%d\nown=%s\nchild=%s\n", name.c_str(),
                startedWithCount ? 1 : 0, own ? own : "-", childSpin.c_str());
    return 0;
}
