#pragma once
#include <string>

namespace Platform {

// Starts program as a new process: no arguments, the whole environment, no inherited
// descriptors, not waited for. False when it could not be started.
bool LaunchDetached(const std::string& program);

// True when file carries a valid detached Ed25519 signature (raw 64 bytes, or base64 of
// them, in signatureFile) by the base64 public key (raw 32 bytes or DER SubjectPublicKeyInfo).
bool VerifyDetachedSignature(const std::string& file, const std::string& signatureFile,
                             const std::string& publicKeyBase64);

}  // namespace Platform
