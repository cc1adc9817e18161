/*
 * Handles the console's start-up and shutdown state without widgets: the instance lock, the
 * folders, the settings file and the dispatch of elevated action words. ConsoleLockFile supplies
 * the path that AcquireConsoleLock tries and ConsoleLockRefusedText reports. Start sets up the
 * application data folder, and SaveSettings later writes to the same SettingsFile path that Start
 * loaded.
 */
#include "console/models/shell/console_shell.h"

#include "console/models/common/console_env.h"
#include "console/models/common/console_texts.h"
#include "console/models/shell/elevation.h"
#include "platform/runtime_folder.h"
#include "platform/safe_write.h"
#include "platform/text.h"

namespace cv {

std::filesystem::path ConsoleLockFile() {
    const std::filesystem::path folder = DefaultRuntimeFolder();
    // The folder is prepared before the path is returned, so a caller can go straight on to
    // AcquireConsoleLock.
    PrepareRuntimeFolder(folder);
    // Appended in place: g++ 12 at -O3 misreads a temporary from operator+.
    std::string name(kConsoleInstanceName);
    name += ".lock";
    return folder / name;
}

std::optional<SingleInstanceLock> AcquireConsoleLock(const std::filesystem::path& lockFile) {
    return SingleInstanceLock::TryAcquire(lockFile);
}

std::string ConsoleLockRefusedText(const std::filesystem::path& lockFile,
                                   std::string_view problem) {
    // A problem text takes precedence: the lock file's path is named only when problem is empty.
    if (!problem.empty()) {
        return ConsoleTextWith("shellLockFailed", problem);
    }
    return ConsoleTextWith("shellAlreadyRuns", lockFile.string());
}

std::uint32_t RunElevatedAction(std::string_view word, ElevatedActions& actions) {
    if (SameText(word, "ContinueRegistration")) {
        return actions.ContinueFido2Registration();
    }
    if (SameText(word, "ContinueAssertion")) {
        return actions.ContinueFido2Assertion();
    }
    return kUnknownElevatedAction;
}

std::filesystem::path ConsoleShell::SettingsFile() const {
    return AppDataFolder() / kConsoleSettingsFileName;
}

void ConsoleShell::Start(const std::filesystem::path& programFile) {
    exeFolder = programFile.parent_path().string() + "/";
    // Must precede the AppDataFolder call below and the one inside SettingsFile.
    InitAppDataFolder(programFile);
    const std::filesystem::path appData = AppDataFolder();
    oidcFolder = (appData / "OIDC").string() + "/";
    fido2Folder = (appData / "Fido2").string() + "/";
    EnsureDirectory(oidcFolder);
    EnsureDirectory(fido2Folder);
    settings.LoadFromFile(SettingsFile());
    // Runs after the load, so the token is checked against the settings read from the file.
    settings.CheckHardwareToken(ComputeHardwareToken());
    serverVersion = ConsoleText("IDS_79");
}

void ConsoleShell::SaveSettings() {
    settings.SaveToFile(SettingsFile());
}

}  // namespace cv
