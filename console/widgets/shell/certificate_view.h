#pragma once
// The desktop's view of a server certificate: its details as text and, where
// the user may keep it, a button that saves it as a PEM file (for the
// system's or another program's trust store).

#include <QPointer>
#include <QWidget>

#include "common/model/cert_chain_engine.h"

namespace cv {

class CertificateViewDialog final : public CertificateViewer {
  public:
    explicit CertificateViewDialog(QWidget* parent) : parent_(parent) {}

    // Modal over the parent; true once shown.
    bool ShowCertificate(std::string_view title, std::string_view details, std::string_view pem,
                         bool enableAddToStore) override;

  private:
    QPointer<QWidget> parent_;
};

}  // namespace cv
