#pragma once
// What the console asks about the machine and the user's desktop: the screen
// scale, the computer's short name and the documents folder.

#include <string>

namespace cv {

// The screen's pixels per inch where the desktop draws at 100 %.
inline constexpr int kDefaultPixelsPerInch = 96;

// The factor by which drawing scales on a screen of that many pixels per
// inch; 1.0 for a non-positive value.
double GetDPIScale(int pixelsPerInch) noexcept;

// The computer's short name as other machines on the network know it: the
// host name's first label in upper case, at most 15 characters; empty when
// the system names no host.
std::string GetLocalComputerName();

// The user's documents folder with a trailing "/": XDG_DOCUMENTS_DIR from the
// environment or from user-dirs.dirs ($XDG_CONFIG_HOME, else ~/.config),
// else ~/Documents; the first of these that is a folder. Empty when none is.
std::string GetDocumentsFolder();

}  // namespace cv
