#pragma once
// One step of work whose failure must go no further than its own connection
// or loop: what the step raises is handed to the fault's handler as text and
// never crosses into an I/O thread, where it would end the process.

#include <exception>
#include <string_view>

namespace cv {

template <class Step, class OnFault>
void RunContained(Step&& step, OnFault&& onFault) noexcept {
    try {
        step();
    } catch (const std::exception& e) {
        onFault(std::string_view(e.what()));
    } catch (...) {
        onFault(std::string_view("an exception of unknown type"));
    }
}

}  // namespace cv
