#pragma once
// What the view shown in the window tells of itself: the action rules read
// it, the views fill it in.

#include <cstddef>

#include "console/client/view_sink.h"

namespace cv {

struct ShownView {
    ConsoleView view = ConsoleView::Dashboard;
    // How many of its rows are selected, each object once.
    std::size_t selected = 0;
    // The rows it holds, shown or filtered out.
    std::size_t rows = 0;
    // Its advanced filter is on.
    bool filtered = false;
};

}  // namespace cv
