/*
 * Entry point of the desktop program; RunDesktopHost's result is the exit code.
 */
#include "server/hosts/desktop/desktop_host.h"

int main(int argc, char** argv) {
    return cv::RunDesktopHost(argc, argv);
}
