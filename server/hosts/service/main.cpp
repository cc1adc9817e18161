/*
 * Entry point of the service program; RunServiceHost's result is the exit code.
 */
#include "server/hosts/service/service_host.h"

int main(int argc, char** argv) {
    return cv::RunServiceHost(argc, argv);
}
