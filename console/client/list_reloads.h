#pragma once
// What every area's requests share: reloading the list of a navigation
// section once a flow is done. A virtual base, so that an interface made of
// several areas' (the import's) still has one Refresh.

namespace cv {

class ListReloads {
  public:
    virtual ~ListReloads() = default;
    // Reloads the list of a navigation section (nsDashboard: the server's
    // status).
    virtual void Refresh(int section) = 0;
};

}  // namespace cv
