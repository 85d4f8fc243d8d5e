// CPU time of this whole process (all threads) and the machine's load: figures that tell
// whether other work on the machine skewed a wall-clock measurement.
#pragma once

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace tarvix::bench {

class ProcessClock {
public:
    static double cpuSeconds() {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

    // Voluntary context switches of this process so far (this thread's, on Linux: the
    // main thread's waits for a worker or a socket).
    static long voluntarySwitches() {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_nvcsw;
    }

    // The first three fields of /proc/loadavg.
    static std::string loadAverage() {
        std::ifstream in("/proc/loadavg");
        std::string a, b, c;
        in >> a >> b >> c;
        return a + " " + b + " " + c;
    }
};

}  // namespace tarvix::bench
