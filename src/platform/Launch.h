#pragma once
#include <string>
#include <utility>
#include <vector>

namespace Platform {

using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

// Starts program as a new process: no arguments, the whole environment with the extra
// variables added (each replaces one of the same name), no inherited descriptors, not
// waited for. False when it could not be started.
bool LaunchDetached(const std::string& program, const EnvironmentVariables& extra = {});

// Lets file be run as a program: on Linux rwxr-xr-x; on Windows a file is run by its
// name (".exe") and this changes nothing.
bool MakeExecutable(const std::string& file);

// True when a new file can be made in folder (it is made and removed again): the test
// that tells a folder the program may replace files in from one it may only read.
bool IsFolderWritable(const std::string& folder);

// True when file carries a valid detached Ed25519 signature (raw 64 bytes, or base64 of
// them, in signatureFile) by the base64 public key (raw 32 bytes or DER SubjectPublicKeyInfo).
bool VerifyDetachedSignature(const std::string& file, const std::string& signatureFile,
                             const std::string& publicKeyBase64);

}  // namespace Platform
