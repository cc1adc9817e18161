#pragma once
// The batch marker of the flows that send one request per object.

namespace cv {

struct ConsoleSession;

// While a batch sends one request per object, the replies reload no list
// (the batch reloads once at its end); the marker is cleared on every way
// out.
class BatchMarker {
  public:
    explicit BatchMarker(ConsoleSession& session);
    ~BatchMarker();
    BatchMarker(const BatchMarker&) = delete;
    BatchMarker& operator=(const BatchMarker&) = delete;

  private:
    ConsoleSession& session_;
};

}  // namespace cv
