// A bound control writes its form field when the person changes it, runs
// the enable rules only where asked, and writes nothing while the dialog
// puts the fields into its controls.

#include "console/widgets/common/field_binder.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>
#include <functional>
#include <string>

namespace cv::field_binder_test {
namespace {

struct Fields {
    bool flag = false;
    int number = 1;
    std::string text;
};

// Binds one control of the dialog to a field and changes it as a person
// would; reads back the field it wrote.
struct BindCase {
    const char* name;
    FieldBinder::Then then;
    std::function<std::function<void()>(QWidget&, FieldBinder&, Fields&)> bindAndChanger;
    std::function<bool(const Fields&)> written;
};

const BindCase kCases[] = {
    {"check box", FieldBinder::Then::Rules,
     [](QWidget& dialog, FieldBinder& binder, Fields& f) -> std::function<void()> {
         auto* box = new QCheckBox(&dialog);
         binder.Bind(box, f.flag, FieldBinder::Then::Rules);
         return [box] { box->setChecked(true); };
     },
     [](const Fields& f) { return f.flag; }},
    {"radio button", FieldBinder::Then::Nothing,
     [](QWidget& dialog, FieldBinder& binder, Fields& f) -> std::function<void()> {
         auto* button = new QRadioButton(&dialog);
         binder.Bind(button, f.flag);
         return [button] { button->setChecked(true); };
     },
     [](const Fields& f) { return f.flag; }},
    {"spin box", FieldBinder::Then::Nothing,
     [](QWidget& dialog, FieldBinder& binder, Fields& f) -> std::function<void()> {
         auto* box = new QSpinBox(&dialog);
         box->setRange(1, 99);
         binder.Bind(box, f.number);
         return [box] { box->setValue(42); };
     },
     [](const Fields& f) { return f.number == 42; }},
    {"combo text through a conversion", FieldBinder::Then::Rules,
     [](QWidget& dialog, FieldBinder& binder, Fields& f) -> std::function<void()> {
         auto* combo = new QComboBox(&dialog);
         combo->setEditable(true);
         binder.Bind(
             combo, &QComboBox::editTextChanged,
             [&f](const QString& text) { f.text = text.toStdString(); }, FieldBinder::Then::Rules);
         return [combo] { combo->setEditText(QStringLiteral("time.example")); };
     },
     [](const Fields& f) { return f.text == "time.example"; }},
};

TEST(FieldBinder, WritesTheFieldOnAChangeAndRunsTheRulesWhereAsked) {
    for (const BindCase& c : kCases) {
        SCOPED_TRACE(c.name);
        QWidget dialog;
        bool loading = false;
        int rulesRun = 0;
        Fields fields;
        FieldBinder binder(dialog, loading, [&rulesRun] { ++rulesRun; });
        const std::function<void()> change = c.bindAndChanger(dialog, binder, fields);
        change();
        EXPECT_TRUE(c.written(fields));
        EXPECT_EQ(rulesRun, c.then == FieldBinder::Then::Rules ? 1 : 0);
    }
}

TEST(FieldBinder, WritesNothingWhileTheDialogLoadsItsControls) {
    for (const BindCase& c : kCases) {
        SCOPED_TRACE(c.name);
        QWidget dialog;
        bool loading = true;
        int rulesRun = 0;
        Fields fields;
        FieldBinder binder(dialog, loading, [&rulesRun] { ++rulesRun; });
        const std::function<void()> change = c.bindAndChanger(dialog, binder, fields);
        change();
        EXPECT_FALSE(c.written(fields));
        EXPECT_EQ(rulesRun, 0);
    }
}

// The connections keep what they need: a binder made for the building of
// the controls only may go before them.
TEST(FieldBinder, BindingsOutliveTheBinder) {
    QWidget dialog;
    bool loading = false;
    int rulesRun = 0;
    Fields fields;
    auto* box = new QCheckBox(&dialog);
    {
        FieldBinder binder(dialog, loading, [&rulesRun] { ++rulesRun; });
        binder.Bind(box, fields.flag, FieldBinder::Then::Rules);
    }
    box->setChecked(true);
    EXPECT_TRUE(fields.flag);
    EXPECT_EQ(rulesRun, 1);
}

}  // namespace
}  // namespace cv::field_binder_test
