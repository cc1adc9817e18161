#pragma once
// The keys that carry a person from a filter box into the list it filters,
// so a pick needs no mouse: Down (or Up, Page Down) moves into the list onto
// its first row, or the row already current; Enter in the box picks the only
// row, or the current one, and presses the accept button. A filter that
// waits for a pause in the typing is applied at once before the pick.

#include <QObject>

class QAbstractButton;
class QAbstractItemView;
class QLineEdit;
class QTimer;

namespace cv {

class FilterKeys final : public QObject {
  public:
    // pending: the filter's pause timer (null when it filters at once); its
    // timeout must refill the list. accept: pressed by Enter once a row is
    // picked (null: Enter picks and goes on to the window's default button).
    FilterKeys(QLineEdit* filter, QAbstractItemView* list, QTimer* pending,
               QAbstractButton* accept);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The row a pick lands on; false when the list is empty.
    bool PickRow(bool onlyOrCurrent);
    void ApplyPending();

    QLineEdit* filter_;
    QAbstractItemView* list_;
    QTimer* pending_;
    QAbstractButton* accept_;
};

}  // namespace cv
