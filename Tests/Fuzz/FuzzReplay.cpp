// Runs a fuzz target's entry point on its seed files, as libFuzzer would run them first, where
// the build has no libFuzzer (GCC): each seed must be accepted, so the seeds reach the target's
// code. Arguments: seed files or folders of them.

#include "FuzzCount.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool replay(const std::filesystem::path &file)
{
    std::ifstream stream(file, std::ios::binary);
    const std::vector<char> bytes {std::istreambuf_iterator<char>(stream), {}};
    const std::size_t before = FuzzCount::accepted();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    const bool accepted = FuzzCount::accepted() > before;
    if (!accepted)
        std::fprintf(stderr, "refused seed: %s\n", file.c_str());
    return accepted;
}

} // namespace

int main(int argc, char **argv)
{
    bool all = true;
    std::size_t seeds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(path)) {
            for (const auto &entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        } else {
            files.push_back(path);
        }
        for (const auto &file : files) {
            ++seeds;
            all = replay(file) && all;
        }
    }
    if (seeds == 0) {
        std::fprintf(stderr, "no seeds\n");
        return 1;
    }
    return all ? 0 : 1;
}
