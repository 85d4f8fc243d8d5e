// Runs a command-line tool (curl, lftp) to the end and measures its wall time and peak memory.
#pragma once

#include <string>
#include <vector>

namespace tarvix::bench {

class ChildProcess {
public:
    struct Result {
        int exitCode = -1;  // -1 when it did not exit normally
        double seconds = 0;
        double cpuSeconds = 0;  // user + system time of the child
        // The tool's own peak resident size (VmHWM sampled every few ms after its exec);
        // wait4's figure would include the benchmark's pages copied by fork.
        long peakKiB = 0;
        std::string output;
        std::string errorOutput;
    };

    // Runs `argv` (argv[0] is looked up on PATH) with `input` on its standard input. Input
    // goes through a pipe, never a file or the command line: it may hold a login. Gives up
    // after `timeoutSeconds` (the child is killed and exitCode is -1).
    static Result run(const std::vector<std::string>& argv, const std::string& input,
                      int timeoutSeconds = 300);
};

}  // namespace tarvix::bench
