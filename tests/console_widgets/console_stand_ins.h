#pragma once

// Stand-ins the console's live tests share for the window's collaborators
// they do not exercise.

#include "console/client/tls_transport.h"
#include "console/client/view_sink.h"

namespace cv::test {

// Trusts only certificates the trust settings already vouch for.
class RefuseUnknownCertificates final : public CertificatePrompt {
  public:
    bool ConfirmCertificate(const CertificateFacts&) override { return false; }
};

class QuietSink final : public ViewSink {
  public:
    void Clear(ConsoleView) override {}
    void Populate(ConsoleView) override {}
    void RefreshStatus() override {}
    void BuildNavigation() override {}
    void CancelModalDialogs() override {}
};

class NoIdle final : public IdleHook {
  public:
    void Idle() override {}
};

}  // namespace cv::test
