#pragma once
// The edit control for secrets: masked, its text leaves only through
// Secret() (never to the clipboard while masked), and the text is
// overwritten in place before it is dropped.

#include <QLineEdit>

#include "platform/secure.h"

namespace cv {

class PasswordEdit final : public QLineEdit {
  public:
    explicit PasswordEdit(QWidget* parent = nullptr);
    ~PasswordEdit() override;
    PasswordEdit(const PasswordEdit&) = delete;
    PasswordEdit& operator=(const PasswordEdit&) = delete;

    // A copy of the text for the caller to wipe.
    SecureString Secret() const;
    // Overwrites every character of the text with 'P' where it lies (the
    // control then shows that many masked 'P's).
    void SecureClear();
    // Overwrites, then empties the field.
    void Wipe();
    // A mask shows bullets; without one the text shows plain and may be
    // copied by the user's explicit action.
    void SetMasked(bool masked);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace cv
