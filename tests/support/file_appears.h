#pragma once
// Waits for a file another process writes, on the folder's own events rather
// than by looking again and again: a file that lives a few milliseconds (a
// fold's temporary file) is seen whatever the machine's load.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

namespace cv::test {

// True as soon as a file whose name `wanted` accepts is in `folder` (already
// there or created, moved in or written meanwhile); false once `limit` has
// passed without one.
bool WaitForFileIn(const std::filesystem::path& folder,
                   const std::function<bool(std::string_view name)>& wanted,
                   std::chrono::milliseconds limit);

}  // namespace cv::test
