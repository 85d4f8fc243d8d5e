// PartialUpload: the hidden name an upload that replaces safely writes to before it is renamed
// over its target. Made from the target's own name, so a later attempt finds it to continue.
#pragma once

#include <string>
#include <string_view>

namespace tarvix::net {

class PartialUpload {
public:
    static constexpr std::string_view kSuffix = ".tarvix-upload";
    // Names longer than this leave no room for the hidden name on most file systems.
    static constexpr std::size_t kLongestName = 255;

    // ".NAME.tarvix-upload"; empty when the name is too long to carry it.
    static std::string nameFor(std::string_view name) {
        if (name.size() + 1 + kSuffix.size() > kLongestName)
            return {};
        std::string hidden;
        hidden.reserve(name.size() + 1 + kSuffix.size());
        hidden += '.';
        hidden += name;
        hidden += kSuffix;
        return hidden;
    }
    static bool isName(std::string_view name) {
        return name.size() > 1 + kSuffix.size() && name.front() == '.' &&
               name.substr(name.size() - kSuffix.size()) == kSuffix;
    }
};

}  // namespace tarvix::net
