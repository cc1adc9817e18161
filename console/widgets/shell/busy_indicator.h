#pragma once
// What the window does while the console waits on the network: it keeps
// painting and ignores the user's input, and a wait longer than half a
// second puts up a small box with Cancel over the active window, the one
// input that counts then; Cancel ends the wait through the client.

#include <QPointer>
#include <QProgressDialog>
#include <chrono>
#include <optional>

#include "console/client/tls_transport.h"

class QWidget;

namespace cv {

class ConsoleClient;

inline constexpr std::chrono::milliseconds kBusyBoxDelay{500};

class BusyIdleHook final : public IdleHook {
  public:
    explicit BusyIdleHook(QWidget* window) : window_(window) {}
    ~BusyIdleHook() override;
    BusyIdleHook(const BusyIdleHook&) = delete;
    BusyIdleHook& operator=(const BusyIdleHook&) = delete;

    // The client whose waits this hook runs; Cancel reaches it.
    void SetClient(ConsoleClient& client) noexcept { client_ = &client; }

    void Idle() override;
    void WaitEnded() noexcept override;

    // The box while a long wait shows it.
    QProgressDialog* Box() const noexcept { return box_.data(); }

  private:
    void ShowBox();

    QPointer<QWidget> window_;
    ConsoleClient* client_ = nullptr;
    QPointer<QProgressDialog> box_;
    std::optional<std::chrono::steady_clock::time_point> since_;
};

}  // namespace cv
