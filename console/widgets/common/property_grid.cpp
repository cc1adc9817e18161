/*
 * Shows a list of property rows as a two-column grid, name and value, with an editor chosen by the
 * kind of row. The model reads and changes the rows, the delegate builds the editors and handles
 * their keys, and the view decides when an edit starts. An edit runs from EditRow through
 * createEditor and setEditorData to the editor, and back through setModelData to Store. Check
 * marks take a shorter way, through setData.
 */
#include "console/widgets/common/property_grid.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QSpinBox>
#include <QTimer>
#include <cmath>
#include <limits>

#include "console/widgets/common/qt_texts.h"

namespace cv {
namespace {

// The day TDateTime counts from.
const QDate kDayZero(1899, 12, 30);

// A spin box that lets any whole number be typed: the row's bounds apply
// when the edit ends, so a value beyond them becomes the nearest bound
// instead of a refused keystroke.
class LooseSpinBox final : public QSpinBox {
  public:
    using QSpinBox::QSpinBox;

  protected:
    // Decides whether a keystroke is accepted. An empty box and a lone "-" are unfinished input;
    // any text that reads as a 64-bit whole number passes, even beyond the bounds, and "12a" is
    // refused.
    QValidator::State validate(QString& input, int& /*pos*/) const override {
        const QString text = input.trimmed();
        if (text.isEmpty() || text == QLatin1String("-")) {
            return QValidator::Intermediate;
        }
        bool number = false;
        (void)text.toLongLong(&number);
        return number ? QValidator::Acceptable : QValidator::Invalid;
    }
    int valueFromText(const QString& text) const override {
        bool number = false;
        const qlonglong value = text.trimmed().toLongLong(&number);
        // The value is clamped as a 64-bit number before it is narrowed: with bounds 0 and 100, a
        // typed 5000000000 becomes 100 and does not wrap around.
        return number ? static_cast<int>(std::clamp<qlonglong>(value, minimum(), maximum()))
                      : minimum();
    }
    // Leaves the typed text as it is, so nothing is rewritten under the user's hands.
    void fixup(QString& /*input*/) const override {}
};

// Tells whether the editor's drop-down list or calendar is showing. The key handling asks this
// first, since Enter and the arrows then belong to the popup.
bool PopupOpen(QObject* editor) {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        return box->view() != nullptr && box->view()->isVisible();
    }
    if (auto* date = qobject_cast<QDateEdit*>(editor)) {
        return date->calendarWidget() != nullptr && date->calendarWidget()->isVisible();
    }
    return false;
}

}  // namespace

// ---- PropertyGridModel

int PropertyGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PropertyGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant PropertyGridModel::data(const QModelIndex& index, int role) const {
    // The row is compared with the present count, so an index left from a longer list gives no
    // data.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const TPropertyRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return QStr(PropertyText(row, index.column()));
        case Qt::ToolTipRole:
            return row.Hint.empty() ? QVariant() : QVariant(QStr(row.Hint));
        case Qt::ForegroundRole:
            // The tone applies to the value column alone. The palette is read at each call, so a
            // change of colours shows at the next paint.
            if (index.column() == 1) {
                const QPalette palette = QApplication::palette();
                switch (ValueTone(row)) {
                    case PropertyTone::Grey:
                        return palette.color(QPalette::Disabled, QPalette::Text);
                    case PropertyTone::Link:
                        return palette.color(QPalette::Link);
                    case PropertyTone::Normal:
                        break;
                }
            }
            return {};
        case Qt::CheckStateRole:
            if (index.column() == 0 &&
                (row.Kind == PropertyKind::Heading || row.Kind == PropertyKind::OptionalInteger)) {
                // A heading shows as checked in every case. An optional integer has no flag of its
                // own for this: ReadOnly means unchecked.
                const bool on = row.Kind == PropertyKind::Heading ? true : !row.ReadOnly;
                return on ? Qt::Checked : Qt::Unchecked;
            }
            return {};
        default:
            return {};
    }
}

bool PropertyGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only check marks come in this way; edited values go through Store.
    if (!index.isValid() || role != Qt::CheckStateRole) {
        return false;
    }
    SetRowChecked(rows_, static_cast<std::size_t>(index.row()), value.toInt() == Qt::Checked);
    // SetRowChecked is given the whole list, not one row, so both columns of all rows are
    // announced as changed.
    emit dataChanged(this->index(0, 0), this->index(rowCount() - 1, 1));
    return true;
}

Qt::ItemFlags PropertyGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    const TPropertyRow& row = rows_[static_cast<std::size_t>(index.row())];
    Qt::ItemFlags flags = Qt::ItemIsSelectable;
    if (row.Enabled) {
        flags |= Qt::ItemIsEnabled;
    }
    if (PropertyEditable(row, index.column())) {
        flags |= Qt::ItemIsEditable;
    }
    // These are the same two kinds that data gives a check state; the two conditions have to stay
    // in step, or a box would show that cannot be clicked.
    if (index.column() == 0 &&
        (row.Kind == PropertyKind::Heading || row.Kind == PropertyKind::OptionalInteger)) {
        flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}

QVariant PropertyGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    return Tr(section == 0 ? "alSetting" : "alValue");
}

void PropertyGridModel::Store(int row, PropertyValue value) {
    if (row < 0 || row >= rowCount()) {
        return;
    }
    // Views are told of a change only when StoreEditedValue returns true. Both columns are
    // announced, not just the value.
    if (StoreEditedValue(rows_[static_cast<std::size_t>(row)], std::move(value))) {
        emit dataChanged(index(row, 0), index(row, 1));
    }
}

// ---- PropertyEditDelegate

QWidget* PropertyEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                            const QModelIndex& index) const {
    // The delegate needs the concrete model to reach the row behind the index; with another model,
    // such as a proxy, no editor opens.
    const auto* model = dynamic_cast<const PropertyGridModel*>(index.model());
    if (model == nullptr) {
        return nullptr;
    }
    // The cast is there only to call Row; the row is not changed here.
    const TPropertyRow& row = const_cast<PropertyGridModel*>(model)->Row(index.row());
    if (!PropertyEditable(row, index.column())) {
        return nullptr;
    }
    QWidget* editor = nullptr;
    switch (row.Kind) {
        case PropertyKind::Text:
            editor = new QLineEdit(parent);
            break;
        case PropertyKind::Integer:
        case PropertyKind::OptionalInteger: {
            auto* spin = new LooseSpinBox(parent);
            // Bounds count only when both are given and differ, and may come in either order: 10
            // and 1 give the range 1 to 10, while 0 and 0 leave the whole int range open.
            if (row.MinValue && row.MaxValue && *row.MinValue != *row.MaxValue) {
                spin->setRange(static_cast<int>(std::min(*row.MinValue, *row.MaxValue)),
                               static_cast<int>(std::max(*row.MinValue, *row.MaxValue)));
            } else {
                spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
            }
            editor = spin;
            break;
        }
        case PropertyKind::Date: {
            auto* date = new QDateEdit(parent);
            date->setDisplayFormat(ConsoleDateFormat());
            date->setCalendarPopup(true);
            editor = date;
            break;
        }
        case PropertyKind::TriState:
        case PropertyKind::Choice: {
            auto* box = new QComboBox(parent);
            for (const std::string& item : row.Items) {
                box->addItem(QStr(item));
            }
            editor = box;
            break;
        }
        // The remaining kinds, headings among them, have no editor.
        default:
            return nullptr;
    }
    // eventFilter knows an editor by this name, and finds the editor around an inner text box with
    // it.
    editor->setObjectName(QStringLiteral("PropertyEditor"));
    auto* self = const_cast<PropertyEditDelegate*>(this);
    editor->installEventFilter(self);
    // The text box inside a spin box or date picker gets the keys first.
    if (auto* inner = editor->findChild<QLineEdit*>(); inner != nullptr && inner != editor) {
        inner->installEventFilter(self);
    }
    return editor;
}

void PropertyEditDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* model = dynamic_cast<const PropertyGridModel*>(index.model());
    if (model == nullptr) {
        return;
    }
    const TPropertyRow& row = const_cast<PropertyGridModel*>(model)->Row(index.row());
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        spin->setValue(static_cast<int>(StartInteger(row)));
        // An unchecked optional integer shows its number but cannot be changed; setModelData
        // recognises this state by the disabled box.
        spin->setEnabled(!(row.Kind == PropertyKind::OptionalInteger && row.ReadOnly));
    } else if (auto* date = qobject_cast<QDateEdit*>(editor)) {
        const auto* days = std::get_if<TDateTime>(&row.Value);
        // The whole part counts days from 30 December 1899 and the fraction is the time of day:
        // 2.75 gives day 2, which is 1 January 1900. A row that holds no date starts at today.
        date->setDate(days != nullptr ? kDayZero.addDays(static_cast<qint64>(std::floor(*days)))
                                      : QDate::currentDate());
    } else if (auto* box = qobject_cast<QComboBox*>(editor)) {
        box->setCurrentIndex(ListIndex(row));
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(QStr(PropertyText(row, 1)));
    }
}

void PropertyEditDelegate::setModelData(QWidget* editor, QAbstractItemModel* abstract,
                                        const QModelIndex& index) const {
    auto* model = dynamic_cast<PropertyGridModel*>(abstract);
    if (model == nullptr) {
        return;
    }
    const TPropertyRow& row = model->Row(index.row());
    PropertyValue value;
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        // The text as typed goes to BoundedInteger, which also gets the row and so its bounds. A
        // disabled box stores 0.
        value =
            spin->isEnabled() ? BoundedInteger(row, StdStr(spin->cleanText())) : std::int64_t{0};
    } else if (auto* date = qobject_cast<QDateEdit*>(editor)) {
        // The reverse of setEditorData: 1 January 1900 is stored as 2.0, so a time of day the row
        // had before is dropped.
        value = static_cast<TDateTime>(kDayZero.daysTo(date->date()));
    } else if (auto* box = qobject_cast<QComboBox*>(editor)) {
        value = ListValue(row, box->currentIndex());
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        value = StdStr(line->text());
    }
    // Store makes the change and announces it, so the reference to the row is not used after this
    // point.
    model->Store(index.row(), std::move(value));
}

void PropertyEditDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex&) const {
    QRect rect = option.rect;
    // A control of fixed height sits in the middle of a taller row.
    const int height = editor->sizeHint().height();
    // In a row 30 pixels high, a 20-pixel control starts 5 pixels down. One as high as the row or
    // higher gets the cell's rectangle unchanged.
    if (height < rect.height()) {
        rect.setTop(rect.top() + (rect.height() - height) / 2);
    }
    editor->setGeometry(rect);
}

// Handles the keys that end an edit. Returning true keeps a key from the editor, false lets the
// editor have it, and what is not handled here goes to the base class.
bool PropertyEditDelegate::eventFilter(QObject* watched, QEvent* event) {
    auto* editor = qobject_cast<QWidget*>(watched);
    // A key caught at the inner text box is handled for the editor around it, because the view
    // knows that outer widget and not the inner one in commitData and closeEditor.
    if (editor != nullptr && editor->objectName() != QLatin1String("PropertyEditor") &&
        editor->parentWidget() != nullptr &&
        editor->parentWidget()->objectName() == QLatin1String("PropertyEditor")) {
        editor = editor->parentWidget();
    }
    if (editor == nullptr ||
        (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) {
        return QStyledItemDelegate::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool press = event->type() == QEvent::KeyPress;
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (press && !PopupOpen(editor)) {
                // The value has to be committed while the editor is still open; closing it first
                // would lose what was typed.
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            }
            return press && !PopupOpen(editor);
        case Qt::Key_Escape:
            if (PopupOpen(editor)) {
                return false;
            }
            // Cancelled when the key is let go, so the key-up does not reach
            // the dialog and close it as well.
            if (!press) {
                emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
            }
            // The key press is swallowed as well, so nothing else acts on it before the release
            // cancels the edit.
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down: {
            // With a modifier held or a popup open the arrows stay with the editor. The keypad
            // flag is not in the mask, so the keypad's arrows work like the others.
            if (!press || PopupOpen(editor) ||
                (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                     Qt::MetaModifier)) != 0) {
                return false;
            }
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            // The focus moves to the row above or below; no new edit starts.
            if (auto* view = qobject_cast<QAbstractItemView*>(parent())) {
                const int step = key->key() == Qt::Key_Up ? -1 : 1;
                // Queued, so the closing of the editor is finished before the current row changes.
                // The view is the timer's context, so nothing runs once it is gone. Above the
                // first row and below the last, sibling gives an invalid index and the current row
                // stays.
                QTimer::singleShot(0, view, [view, step] {
                    const QModelIndex current = view->currentIndex();
                    const QModelIndex next = current.sibling(current.row() + step, 0);
                    if (next.isValid()) {
                        view->setCurrentIndex(next);
                    }
                });
            }
            return true;
        }
        default:
            return QStyledItemDelegate::eventFilter(watched, event);
    }
}

// ---- PropertyGrid

PropertyGrid::PropertyGrid(std::vector<TPropertyRow>& rows, QWidget* parent)
    : QTreeView(parent), model_(new PropertyGridModel(rows, this)) {
    setObjectName(QStringLiteral("vtGeneral"));
    setModel(model_);
    // The grid is passed as the delegate's parent, and eventFilter relies on that to find the view
    // whose current row it moves.
    setItemDelegate(new PropertyEditDelegate(this));
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    // Turns off the view's own ways to start an edit, which leaves the click handler below and
    // Enter in keyPressEvent, both through EditRow.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(true);
    header()->resizeSection(0, 220);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        // A click in the name column starts no edit, which leaves that column to its check boxes.
        if (index.column() == 1 && state() != QAbstractItemView::EditingState) {
            // Queued, so the click that selects the row has finished first.
            const int row = index.row();
            QTimer::singleShot(0, this, [this, row] { EditRow(row); });
        }
    });
}

bool PropertyGrid::EditRow(int row) {
    // Checked again here because the call from a click is queued, and the rows may have changed in
    // between.
    if (row < 0 || row >= model_->rowCount() || !PropertyEditable(model_->Row(row), 1)) {
        return false;
    }
    const QModelIndex index = model_->index(row, 1);
    // The row becomes current before the edit opens, so that Up and Down later step from this row.
    setCurrentIndex(index);
    // AllEditTriggers forces the edit although the view's triggers are off; the item's flags must
    // still allow it.
    return edit(index, QAbstractItemView::AllEditTriggers, nullptr);
}

void PropertyGrid::keyPressEvent(QKeyEvent* event) {
    // Enter opens the value's editor whichever column is current. The key is accepted even when
    // the row cannot be edited, so it does not go on to press a dialog's default button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        state() != QAbstractItemView::EditingState && currentIndex().isValid()) {
        EditRow(currentIndex().row());
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

}  // namespace cv
