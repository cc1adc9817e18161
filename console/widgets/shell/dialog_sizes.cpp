/*
 * Links the dialogs' size hooks to the settings store: each call opens a store over the registry,
 * which the hooks hold by reference.
 */
#include "console/widgets/shell/dialog_sizes.h"

#include "console/models/shell/window_settings.h"
#include "platform/machine_settings.h"

namespace cv {

DialogSizes KeptDialogSizes(const MachineSettingsStore& registry) {
    DialogSizes sizes;
    sizes.load = [&registry](const std::string& dialog) -> std::optional<QSize> {
        // A dialog without a kept size yields no value, not an empty size.
        const auto kept = WindowSettingsStore(registry).LoadDialogSize(dialog);
        if (!kept) {
            return std::nullopt;
        }
        return QSize(kept->first, kept->second);
    };
    sizes.save = [&registry](const std::string& dialog, QSize size) {
        WindowSettingsStore(registry).SaveDialogSize(dialog, size.width(), size.height());
    };
    return sizes;
}

}  // namespace cv
