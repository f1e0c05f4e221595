/*
 * Gives the tests a folder of reference files and the means to read and compare them. The first
 * call of folder() in a process finds or generates the files, and floats() and lines() call it
 * themselves, so a test needs no setup step. numbers() parses text the caller already holds, and
 * maxDifference() compares results with the values read.
 */
#pragma once

// Reference models and outputs written by make_fixtures.py (numpy) into the build folder, once
// per script version. Test processes may run in parallel, so generation happens under a file lock.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace WhisperFixtures {

// A file that cannot be opened gives an empty string, so floats() and lines() then return empty
// vectors.
inline std::string readText(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline const std::filesystem::path &folder()
{
    static const std::filesystem::path path = [] {
        const std::filesystem::path script
            = std::filesystem::path(PARLO_SOURCE_DIR) / "Tests/WhisperRuntime/make_fixtures.py";
        // The hash of the script's text names the folder, so an edited script gets a new one.
        const size_t version = std::hash<std::string> {}(readText(script));
        const std::filesystem::path base
            = std::filesystem::path(PARLO_BINARY_DIR) / "whisper-fixtures";
        const std::filesystem::path target = base / std::to_string(version);
        std::filesystem::create_directories(base);
        // Close-on-exec keeps the script from inheriting the descriptor, which would share the
        // lock.
        const int lock = ::open((base / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ::flock(lock, LOCK_EX);
        // Checked under the lock, so a process that waited finds the files another one made.
        if (!std::filesystem::exists(target / "manifest.txt")) {
            // Staging lies beside the target so that a rename can move it, and the files appear
            // under their final name only when complete.
            const std::filesystem::path staging = base / ("staging-" + std::to_string(::getpid()));
            std::filesystem::remove_all(staging);
            const std::string command
                = "/usr/bin/python3 '" + script.string() + "' '" + staging.string() + "'";
            if (std::system(command.c_str()) == 0) {
                // A rename cannot replace a folder that has files in it.
                std::filesystem::remove_all(target);
                std::filesystem::rename(staging, target);
            }
        }
        ::flock(lock, LOCK_UN);
        ::close(lock);
        return target;
    }();
    return path;
}

inline std::vector<float> floats(const std::string &name)
{
    const std::string bytes = readText(folder() / name);
    // Bytes short of a whole float at the end are dropped: 10 bytes give 2 values.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

inline std::vector<double> numbers(const std::string &text)
{
    std::istringstream in(text);
    std::vector<double> values;
    // Stops at the first word that is not a number: "1 2 x 3" gives 1 and 2.
    for (double value; in >> value;)
        values.push_back(value);
    return values;
}

inline std::vector<std::string> lines(const std::string &name)
{
    std::istringstream in(readText(folder() / name));
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// Largest absolute difference, for comparing against the reference.
inline double maxDifference(const std::vector<float> &actual, const std::vector<float> &expected)
{
    // Infinity exceeds any bound a test sets, so a wrong size fails the comparison.
    if (actual.size() != expected.size())
        return INFINITY;
    double worst = 0;
    for (size_t i = 0; i < actual.size(); ++i)
        worst = std::max(worst, std::abs(double(actual[i]) - double(expected[i])));
    return worst;
}

} // namespace WhisperFixtures
