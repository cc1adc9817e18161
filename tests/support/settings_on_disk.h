#pragma once
// The settings as a start would read them from a data folder: the settings
// file, then the records of its journal applied over it.

#include <filesystem>
#include <memory>

namespace cv {
class TCRVServerSettingsStorage;
}

namespace cv::test {

std::shared_ptr<TCRVServerSettingsStorage> SettingsOnDisk(const std::filesystem::path& dataFolder);

}  // namespace cv::test
