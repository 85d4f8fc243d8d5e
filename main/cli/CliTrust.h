// CliTrust: answers the layer's trust questions for a script, which must never block on one: a
// certificate or host key is accepted only when its fingerprint is the one given with --trust;
// any other is refused and kept so that the user can be told how to accept it.
#pragma once

#include <optional>
#include <string>

#include "platform/core/LayerTypes.h"

namespace tarvix::ui {

class CliTrust {
public:
    // `accepted`: the fingerprint given with --trust; empty: none.
    explicit CliTrust(std::string accepted) : accepted_(std::move(accepted)) {}

    // The layer's question (on the calling thread): true to trust. Notices that want no
    // answer go to stderr.
    bool answer(const tarvix::net::TrustQuestion& question);
    // The question last refused, its closing question left out, and its fingerprint.
    const std::optional<std::string>& refusedText() const { return refusedText_; }
    const std::string& refusedFingerprint() const { return refusedFingerprint_; }

    // The fingerprint line of a question: "SHA-256 fingerprint: AB:CD:..." for a certificate,
    // "SHA256 fingerprint: SHA256:..." for a host key. Empty when it has none.
    static std::string fingerprintOf(const std::string& questionText);
    // A certificate's hex pairs in any letter case, with or without ':'; a host key's base64
    // exactly.
    static bool sameFingerprint(const std::string& shown, const std::string& given);

private:
    std::string accepted_;
    std::optional<std::string> refusedText_;
    std::string refusedFingerprint_;
};

}  // namespace tarvix::ui
