#pragma once
// Ports for servers that tests start a while after choosing the port.

#include <cstdint>

namespace cv::test {

// A loopback port no other test process is handed while this one runs, on
// which nothing listens (TCP or UDP, any address) at the moment it is handed
// out. Test programs run side by side and start servers seconds after they
// chose a port, so "free a moment ago" is not enough:
// - each port handed out stays locked, for the life of the process, through a
//   file lock in a folder every test process shares;
// - it lies below the kernel's ephemeral range, so no outgoing connection of
//   another test takes it in between;
// - the test realm's directory servers pick theirs above that range.
std::uint16_t ReservedPort();

}  // namespace cv::test
