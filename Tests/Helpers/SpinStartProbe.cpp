// Starts as the application does (the recogniser's spin-count restart first), then prints what
// the tests check: its name as the kernel knows it, whether it was started with the bounded
// count, what its own environment holds now and what a program it starts is given.
#include "WhisperProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string fileText(const char *path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int, char **argv)
{
    Whisper::WhisperGemm::boundSpinning(argv);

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
