#pragma once
// The warnings the console's dashboard shows about the server's machine and
// set-up: folders the server cannot write, the built-in administrator still
// on its initial password, low disk space and memory, full backup and log
// folders, and accounts left with old-style directory paths.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secure.h"

namespace cv {

class TCRVServerSettingsStorage;
class TextStore;

// Where the checks look, and the built-in administrator's initial password
// (empty when it cannot be known: that check then passes).
struct ServerWarningInputs {
    std::filesystem::path programFolder;
    std::filesystem::path dataFolder;
    std::filesystem::path backupsFolder;
    std::filesystem::path logFolder;
    SecureString initialAdminPassword;
};

// What the machine reports; a probe that fails gives no value and its check
// passes.
struct ServerMachineFigures {
    std::optional<std::uint64_t> freeDataBytes;
    std::optional<std::uint64_t> physicalMemoryBytes;
};
ServerMachineFigures ProbeMachine(const std::filesystem::path& dataFolder);

// A byte count in GiB as the warnings write it: two decimals, "," as the
// decimal separator (the form of the server's XML documents).
std::string FormatGiB(std::uint64_t bytes);

// The built-in administrator's initial password as the server chose it at
// its first start: the configured one, else the environment's, else the one
// written to dataFolder/"initial-admin-password"; empty when none is known.
// Never makes one.
SecureString KnownInitialAdminPassword(std::string_view configured,
                                       const std::filesystem::path& dataFolder);

// Removes the file KnownInitialAdminPassword reads, once the password in it
// no longer opens the built-in administrator: true when there was one to
// remove. Raises when it stays.
bool RemoveInitialAdminPasswordFile(const std::filesystem::path& dataFolder);

// The checks in their fixed order, each "title=text" when it fails. The
// caller holds the storage's lock (shared is enough). An error in one check
// ends the collection with the entries found so far.
std::vector<std::string> CollectServerWarnings(const TextStore& texts,
                                               const TCRVServerSettingsStorage& storage,
                                               const ServerWarningInputs& inputs,
                                               const ServerMachineFigures& machine);

}  // namespace cv
