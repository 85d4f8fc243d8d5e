// Runs a helper program (useradd, ssh-keygen, ...) to its end, for the fixtures and the tests.
#pragma once

#include <string>
#include <vector>

namespace tarvix::test {

// Runs argv[0] (looked up on PATH) with `input` on stdin; returns its exit status (-1 when it
// died of a signal) and its stdout in `output`. Throws std::runtime_error if it cannot start.
int runProgram(const std::vector<std::string>& argv, const std::string& input = {},
               std::string* output = nullptr);

}  // namespace tarvix::test
