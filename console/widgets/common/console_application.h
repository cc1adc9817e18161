#pragma once
// The console's application object.

#include <QApplication>

namespace cv {

// An exception that a handler let through ends at the dispatch of its event
// with a message box instead of ending the program.
class ConsoleApplication : public QApplication {
  public:
    ConsoleApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace cv
