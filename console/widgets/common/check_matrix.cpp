#include "console/widgets/common/check_matrix.h"

#include <QCheckBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QSignalBlocker>
#include <algorithm>

#include "console/widgets/common/qt_texts.h"

namespace cv {

namespace {

// The matrix scales with the main window's screen, not with the dialog's.
int MainPpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? static_cast<int>(screen->logicalDotsPerInch() + 0.5) : 96;
}

Qt::CheckState QtState(CheckState state) {
    switch (state) {
        case CheckState::Checked:
            return Qt::Checked;
        case CheckState::Greyed:
            return Qt::PartiallyChecked;
        case CheckState::Unchecked:
            break;
    }
    return Qt::Unchecked;
}

}  // namespace

CheckMatrix::CheckMatrix(CheckMatrixModel& model, QWidget* parent)
    : QScrollArea(parent), model_(model) {
    setObjectName(QStringLiteral("CheckMatrix"));
    setBackgroundRole(QPalette::Base);
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panel_ = new QWidget;
    panel_->setAutoFillBackground(true);
    panel_->setBackgroundRole(QPalette::Base);
    setWidget(panel_);
    model_.SetObserver(this);
    Rebuild();
}

CheckMatrix::~CheckMatrix() {
    model_.SetObserver(nullptr);
}

QSize CheckMatrix::sizeHint() const {
    const int frame = 2 * frameWidth();
    return {QScrollArea::sizeHint().width(), panel_->height() + frame};
}

void CheckMatrix::Rebuild() {
    for (RowWidgets& row : rows_) {
        delete row.label;
        delete row.allow;
        delete row.deny;
    }
    rows_.clear();
    const int box = ScaleToPpiRounded(20, MainPpi());
    for (int i = 0; i < model_.Count(); ++i) {
        RowWidgets row;
        row.label = new QLabel(panel_);
        row.label->setObjectName(QStringLiteral("lblRight%1").arg(i));
        row.allow = new QCheckBox(panel_);
        row.allow->setObjectName(QStringLiteral("chkAllow%1").arg(i));
        row.deny = new QCheckBox(panel_);
        row.deny->setObjectName(QStringLiteral("chkDeny%1").arg(i));
        for (QCheckBox* b : {row.allow, row.deny}) {
            b->setFixedSize(box, box);
            b->setFocusPolicy(Qt::ClickFocus);
        }
        // A person's click goes through the model, which raises the rules.
        connect(row.allow, &QCheckBox::clicked, this,
                [this, i](bool checked) { model_.SetAllowChecked(i, checked); });
        connect(row.deny, &QCheckBox::clicked, this,
                [this, i](bool checked) { model_.SetDenyChecked(i, checked); });
        rows_.push_back(row);
        RowChanged(i);
    }
    UpdatePanels();
}

void CheckMatrix::RowChanged(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) {
        return;
    }
    const CheckMatrixModel::Row& state = model_.At(row);
    const RowWidgets& w = rows_[static_cast<std::size_t>(row)];
    const QString caption =
        state.aside.empty() ? QStr(state.text) : QStr(state.text + "  (" + state.aside + ")");
    // A caption that grew (an aside added, bold) may need another line: the
    // rows are laid out again, so that none is cut inside a row of the old
    // height.
    const bool relayout = caption != w.label->text() || state.bold != w.label->font().bold();
    w.label->setText(caption);
    for (QWidget* part : {static_cast<QWidget*>(w.label), static_cast<QWidget*>(w.allow),
                          static_cast<QWidget*>(w.deny)}) {
        part->setToolTip(QStr(state.note));
    }
    w.label->setEnabled(state.labelEnabled);
    QFont font = w.label->font();
    font.setBold(state.bold);
    w.label->setFont(font);
    // A style sheet, since the console's own sheet would hide a palette.
    switch (state.tone) {
        case MatrixTone::Granted:
            w.label->setStyleSheet(QStringLiteral("color: #008000;"));
            break;
        case MatrixTone::Refused:
            w.label->setStyleSheet(QStringLiteral("color: #c00000;"));
            break;
        case MatrixTone::Inactive:
            w.label->setStyleSheet(
                QStringLiteral("color: %1;")
                    .arg(palette().color(QPalette::Disabled, QPalette::WindowText).name()));
            break;
        case MatrixTone::Normal:
            w.label->setStyleSheet({});
            break;
    }
    const QSignalBlocker allowBlock(w.allow);
    const QSignalBlocker denyBlock(w.deny);
    w.allow->setTristate(state.allow == CheckState::Greyed);
    w.allow->setCheckState(QtState(state.allow));
    w.allow->setEnabled(state.allowEnabled);
    w.deny->setTristate(state.deny == CheckState::Greyed);
    w.deny->setCheckState(QtState(state.deny));
    w.deny->setEnabled(state.denyEnabled);
    if (relayout && static_cast<int>(rows_.size()) == model_.Count()) {
        UpdatePanels();
    }
}

void CheckMatrix::RowsReset() {
    if (static_cast<int>(rows_.size()) != model_.Count()) {
        Rebuild();
        return;
    }
    for (int i = 0; i < model_.Count(); ++i) {
        RowChanged(i);
    }
}

void CheckMatrix::UpdatePanels() {
    const int ppi = MainPpi();
    const int width = viewport()->width();
    // A caption with its aside may be longer than its room (the words of
    // some languages are): it wraps onto more lines, and the rows below move
    // down, rather than being cut off at the boxes.
    const CheckMatrixGeometry columns = CheckMatrixRowGeometry(0, 0, width, ppi);
    const int room =
        std::max(1, std::min(columns.labelWidth,
                             columns.allowLeft - columns.labelLeft - ScaleToPpiRounded(4, ppi)));
    int top = columns.labelTop;
    int bottom = 0;
    for (const RowWidgets& w : rows_) {
        w.label->setWordWrap(true);
        const int height = std::max(w.label->heightForWidth(room), w.label->fontMetrics().height());
        w.label->setGeometry(columns.labelLeft, top, room, height);
        w.allow->move(columns.allowLeft, top);
        w.deny->move(columns.denyLeft, top);
        bottom = top + std::max(height, columns.boxSize) + ScaleToPpiRounded(4, ppi);
        top += height + ScaleToPpiRounded(8, ppi);
    }
    panel_->resize(width, bottom);
}

void CheckMatrix::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    UpdatePanels();
}

void CheckMatrix::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    // The Qt enabling of the panel follows the model's, which the dialogs set.
    if (event->type() == QEvent::EnabledChange) {
        model_.SetEnabled(isEnabled());
    }
}

}  // namespace cv
