// Test case names made from a case's label, so a failing table row says what it is.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace tarvix::test {

// "login refused (CURLE_LOGIN_DENIED)" becomes "LoginRefusedCURLE_LOGIN_DENIED": the label's
// words, each begun in capitals, with everything GoogleTest does not allow in a name left out.
inline std::string caseName(std::string_view label) {
    std::string name;
    bool wordStart = true;
    for (const char ch : label) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '_') {
            name += wordStart ? static_cast<char>(std::toupper(c)) : ch;
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return name;
}

// The name generator for INSTANTIATE_TEST_SUITE_P over cases with a `label` member.
struct LabelName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return caseName(info.param.label);
    }
};

}  // namespace tarvix::test
