#pragma once
// The about dialog and the console's version text.

#include <QDialog>
#include <string>

namespace cv {

// "major.minor.release" of the program; the failure's message when the
// version cannot be read.
std::string GetVersionString();

class AboutDialog : public QDialog {
  public:
    AboutDialog(const QString& serverVersion, QWidget* parent = nullptr);

  protected:
    // A click anywhere closes the dialog.
    void mousePressEvent(QMouseEvent* event) override;
};

// Shows the dialog modally.
void ShowAboutDialog(QWidget* parent, const std::string& serverVersion);

}  // namespace cv
