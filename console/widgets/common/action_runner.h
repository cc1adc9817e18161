#pragma once
// Every slot's work runs through RunAction: a silent abort ends it without a
// word, any other failure shows its text in a message box, and nothing is
// left to cross Qt's event dispatch, which cannot carry exceptions.

#include <exception>
#include <string_view>

#include "platform/exceptions.h"

class QWidget;

namespace cv {

// The failure's message in a box over the parent (a failure without one
// says so); never raises.
void ShowActionFailure(QWidget* parent, std::string_view message) noexcept;

template <class Work>
void RunAction(QWidget* parent, Work&& work) noexcept {
    try {
        work();
    } catch (const EAbort&) {
        // Silent by design.
    } catch (const std::exception& e) {
        ShowActionFailure(parent, e.what());
    } catch (...) {
        ShowActionFailure(parent, {});
    }
}

}  // namespace cv
