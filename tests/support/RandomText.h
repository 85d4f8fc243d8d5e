// Random names and passwords for the fixtures' users, folders and services.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace tarvix::test {

inline std::string randomText(std::size_t length,
                              std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789") {
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += alphabet[pick(source)];
    return text;
}

}  // namespace tarvix::test
