/*
 * Both overloads forward to the header's template with a lambda holding the field by reference, so
 * the field must outlive the connection.
 */
#include "console/widgets/common/field_binder.h"

#include <QAbstractButton>
#include <QSpinBox>

namespace cv {

void FieldBinder::Bind(QAbstractButton* button, bool& field, Then then) {
    Bind(
        button, &QAbstractButton::toggled, [&field](bool on) { field = on; }, then);
}

void FieldBinder::Bind(QSpinBox* box, int& field, Then then) {
    Bind(
        box, &QSpinBox::valueChanged, [&field](int value) { field = value; }, then);
}

}  // namespace cv
