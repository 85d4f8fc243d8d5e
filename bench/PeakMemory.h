// This process's peak resident memory (VmHWM), with a reset so one run can be measured alone.
#pragma once

#include <fstream>
#include <string>

namespace tarvix::bench {

class PeakMemory {
public:
    // Sets the peak back to the current resident size (Linux: "5" to clear_refs). False when
    // the kernel refuses; the peak then counts from the process's start.
    static bool reset() {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        return static_cast<bool>(clear);
    }

    static long peakKiB() { return field("VmHWM:"); }
    static long currentKiB() { return field("VmRSS:"); }

private:
    static long field(const std::string& name) {
        std::ifstream status("/proc/self/status");
        std::string word;
        while (status >> word) {
            if (word == name) {
                long kib = 0;
                status >> kib;
                return kib;
            }
        }
        return -1;
    }
};

}  // namespace tarvix::bench
