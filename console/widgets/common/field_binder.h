#pragma once
// Binds a dialog's controls to the fields of its form: a change the person
// makes writes the field and, where the field steers other controls, runs
// the dialog's enable rules; a change the dialog makes itself while it puts
// the fields into its controls writes nothing back.

#include <QObject>
#include <functional>
#include <utility>

class QAbstractButton;
class QSpinBox;

namespace cv {

class FieldBinder {
  public:
    // What runs after a write.
    enum class Then { Nothing, Rules };

    // context: the dialog, which the connections end with. loading: its
    // flag, set while it fills its controls. rules: its enable rules. The
    // connections keep what they need, so the binder may go first.
    FieldBinder(QObject& context, const bool& loading, std::function<void()> rules)
        : context_(context), loading_(loading), rules_(std::move(rules)) {}

    // A check box or radio button: the field is whether it is checked.
    void Bind(QAbstractButton* button, bool& field, Then then = Then::Nothing);
    void Bind(QSpinBox* box, int& field, Then then = Then::Nothing);
    // Any control's signal: write puts the signal's value into the field.
    template <typename Control, typename Sender, typename... Args, typename Write>
    void Bind(Control* control, void (Sender::*signal)(Args...), Write write,
              Then then = Then::Nothing) {
        QObject::connect(control, signal, &context_,
                         [&loading = loading_, rules = then == Then::Rules ? rules_ : nullptr,
                          write = std::move(write)](Args... value) {
                             if (loading) {
                                 return;
                             }
                             write(value...);
                             if (rules) {
                                 rules();
                             }
                         });
    }

  private:
    QObject& context_;
    const bool& loading_;
    std::function<void()> rules_;
};

}  // namespace cv
