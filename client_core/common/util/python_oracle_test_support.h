// Runs a python3 script as an independent reference for the tests: the
// script reads the file named by argv[1] and writes its answer to stdout.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zindrok::test {

inline std::string runPython(const std::string& script, const std::string& input) {
    char dir_template[] = "/tmp/vemba_py_XXXXXX";
    const char* dir = mkdtemp(dir_template);
    EXPECT_NE(dir, nullptr);
    if (dir == nullptr) return {};
    std::string script_path = std::string(dir) + "/oracle.py";
    std::string input_path = std::string(dir) + "/input";
    std::ofstream(script_path, std::ios::binary) << script;
    std::ofstream(input_path, std::ios::binary) << input;
    std::string command = "python3 " + script_path + " " + input_path;
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0) << "python3 failed";
    } else {
        ADD_FAILURE() << "python3 not started";
    }
    std::remove(script_path.c_str());
    std::remove(input_path.c_str());
    rmdir(dir);
    return output;
}

}  // namespace zindrok::test
