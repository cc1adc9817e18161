/*
 * Puts a Fido2KeyWizard on the screen and feeds the user's input back to it. The wizard decides
 * the card, the texts and what Next means; Sync copies its state into the controls, and Next turns
 * the step it returns into a message, a focus change, a worker thread or a close. While the worker
 * waits in RunKey the interface thread stays responsive, and WorkerDone picks up the result there.
 * The view opens the dialog modally, and the sign-in's entry points run the exchange and turn its
 * code into an optional response.
 */
#include "console/widgets/identity/fido2_key_dialog.h"

#include <QApplication>
#include <QCommandLinkButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "console/models/shell/elevation.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {
namespace {

// The size comes from the label's own font, so a 10 point font gives a 15 point heading.
QLabel* Heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

QLabel* Body(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// A card: its widgets from the top, a stretch, then the footer.
QWidget* NewCard(QStackedWidget* stack, std::initializer_list<QWidget*> top, QLabel* footer) {
    auto* card = new QWidget(stack);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 20, 24, 12);
    layout->setSpacing(10);
    // The widgets may arrive without a parent. The card adopts them here and the stack adopts the
    // card, so Qt deletes them all with the dialog.
    for (QWidget* widget : top) {
        widget->setParent(card);
        layout->addWidget(widget);
    }
    layout->addStretch(1);
    if (footer != nullptr) {
        footer->setParent(card);
        layout->addWidget(footer);
    }
    // Pages are numbered in the order they are added, so the order of the NewCard calls fixes the
    // index by which Sync finds a card.
    stack->addWidget(card);
    return card;
}

// Holds only while the enumerators count from 0 in the order in which the constructor adds the
// pages. A new card has to go to the same place in both.
int CardIndex(Fido2Card card) {
    return static_cast<int>(card);
}

// The window the user works in, for the error box.
QWidget* ActiveWindowOr(QWidget* fallback) {
    // Null when no window of the application is active, for example while the user works in
    // another program.
    QWidget* active = QApplication::activeWindow();
    return active != nullptr ? active : fallback;
}

}  // namespace

Fido2KeyDialog::Fido2KeyDialog(Fido2KeyWizard& wizard, QWidget* parent)
    : QDialog(parent), wizard_(wizard) {
    setWindowTitle(wizard.Title().empty() ? Tr("fidoTitle") : QStr(wizard.Title()));
    SetHelpKeyword(this, QStringLiteral("users"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    resize(700, 420);

    cards_ = new QStackedWidget(this);
    // The order follows Fido2Card.
    lblServer_ = Body(QStr(wizard.ServerLine()), nullptr);
    lblUser_ = Body(QStr(wizard.UserLine()), nullptr);
    lblUser_->setVisible(!wizard.UserLine().empty());
    NewCard(cards_,
            {Heading(QStr(wizard.Title()), nullptr), Body(QStr(wizard.Text()), nullptr), lblServer_,
             lblUser_},
            Body(Tr("fidoInsertKey"), nullptr));

    auto* refresh = new QLabel(Tr("fidoRefreshLink"));
    refresh->setCursor(Qt::PointingHandCursor);
    // The signal comes from an anchor inside the text, so every translation of the caption has to
    // carry one.
    connect(refresh, &QLabel::linkActivated, this, [this] { RefreshDevices(); });
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* listHost = new QWidget;
    deviceList_ = new QVBoxLayout(listHost);
    deviceList_->setContentsMargins(0, 0, 0, 0);
    lblNoDevice_ = new QLabel(Tr("fidoNoKeyFound"), listHost);
    lblNoDevice_->setObjectName(QStringLiteral("lblNoDevice"));
    lblNoDevice_->setWordWrap(true);
    deviceList_->addWidget(lblNoDevice_);
    deviceList_->addStretch(1);
    scroll->setWidget(listHost);
    scroll->setMinimumHeight(200);
    NewCard(cards_, {Heading(Tr("fidoSelectKeyTitle"), nullptr), refresh, scroll},
            Body(Tr("fidoSelectKey"), nullptr));

    edtPin_ = new QLineEdit;
    edtPin_->setEchoMode(QLineEdit::Password);
    auto* showPin = new QToolButton;
    showPin->setText(Tr("fidoShowPin"));
    showPin->setCheckable(true);
    connect(showPin, &QToolButton::toggled, this, [this](bool shown) {
        edtPin_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    auto* pinRow = new QWidget;
    auto* pinLayout = new QHBoxLayout(pinRow);
    pinLayout->setContentsMargins(0, 0, 0, 0);
    pinLayout->addWidget(edtPin_, 1);
    pinLayout->addWidget(showPin);
    // The wizard gets the PIN on every keystroke, and Sync then asks it again whether Next is
    // enabled.
    connect(edtPin_, &QLineEdit::textChanged, this, [this](const QString& text) {
        wizard_.SetPin(text.toStdString());
        Sync();
    });
    NewCard(cards_, {Heading(Tr("fidoItsYou"), nullptr), Body(Tr("fidoEnterPin"), nullptr), pinRow},
            nullptr);

    activity_ = new QProgressBar;
    // A range of 0 to 0 makes the bar a busy indicator without a percentage, as the wait for the
    // key has no known length.
    activity_->setRange(0, 0);
    activity_->setTextVisible(false);
    activity_->setVisible(false);
    NewCard(cards_,
            {Heading(Tr("fidoItsYou"), nullptr), Body(Tr("fidoTouchKey"), nullptr), activity_},
            nullptr);

    lblFinishTitle_ = Heading({}, nullptr);
    lblFinishText_ = Body({}, nullptr);
    lblFinishText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    NewCard(cards_, {lblFinishTitle_, lblFinishText_}, nullptr);

    btnNext_ = new QPushButton(Tr("fidoNext"));
    btnNext_->setDefault(true);
    btnCancel_ = new QPushButton(Tr("Cancel"));
    connect(btnNext_, &QPushButton::clicked, this, [this] { Next(); });
    // Escape and the window's close button also end in reject(), so a waiting key is cancelled
    // whichever way the user leaves.
    connect(btnCancel_, &QPushButton::clicked, this, [this] { reject(); });
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 12);
    bar->addStretch(1);
    bar->addWidget(btnNext_);
    bar->addWidget(btnCancel_);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(cards_, 1);
    layout->addWidget(line);
    layout->addLayout(bar);

    // The keys are listed at the start only if the dialog opens on the selection card; the other
    // cards do without the device query.
    if (wizard.Card() == Fido2Card::SelectFidoDevice) {
        RefreshDevices();
    }
    Sync();
}

// A std::thread destroyed while joinable ends the process, so the worker is joined here. The
// cancel comes first, since the join would otherwise last until the key answers. A completion
// still queued is dropped by Qt together with the dialog.
Fido2KeyDialog::~Fido2KeyDialog() {
    if (worker_.joinable()) {
        wizard_.CancelKey();
        worker_.join();
    }
}

// The search is recursive and so reaches through the scroll area. It runs anew on each call
// because RefreshDevices replaces the buttons.
QList<QCommandLinkButton*> Fido2KeyDialog::DeviceButtons() const {
    return cards_->widget(CardIndex(Fido2Card::SelectFidoDevice))
        ->findChildren<QCommandLinkButton*>();
}

void Fido2KeyDialog::RefreshDevices() {
    // Held back so the list does not flicker while it is rebuilt.
    QWidget* host = deviceList_->parentWidget();
    host->setUpdatesEnabled(false);
    // The old buttons are deleted at once, not later, so this method must not be called from the
    // click of one of them.
    for (QCommandLinkButton* button : DeviceButtons()) {
        deviceList_->removeWidget(button);
        delete button;
    }
    try {
        wizard_.RefreshDevices();
    } catch (const std::exception& e) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(e.what()));
    }
    // Runs after a failed refresh too: the list then shows whatever keys the wizard still holds.
    int row = 0;
    for (const Fido2KeyButton& key : wizard_.Buttons()) {
        auto* button = new QCommandLinkButton(QStr(key.caption), QStr(key.note), host);
        button->setFixedHeight(88);
        // Copied because the handler outlives the loop's reference. It is the wizard's number for
        // the key, which need not equal the row in the list.
        const std::size_t index = key.index;
        connect(button, &QCommandLinkButton::clicked, this, [this, index] {
            wizard_.Select(index);
            Next();
        });
        // Inserted from the top, ahead of the label and the stretch: two keys take places 0 and 1
        // and push the label to 2.
        deviceList_->insertWidget(row++, button);
    }
    lblNoDevice_->setVisible(row == 0);
    host->setUpdatesEnabled(true);
    const QList<QCommandLinkButton*> buttons = DeviceButtons();
    if (wizard_.Card() == Fido2Card::SelectFidoDevice && !buttons.isEmpty()) {
        buttons.front()->setFocus();
    }
    Sync();
}

// Both the button and a click on a device end here. The wizard has already moved on when its step
// is returned; this method only carries out what that step asks of the window.
void Fido2KeyDialog::Next() {
    switch (wizard_.Next()) {
        case Fido2KeyWizard::Step::ShowError:
            QMessageBox::warning(this, windowTitle(), QStr(wizard_.ErrorText()));
            break;
        case Fido2KeyWizard::Step::FocusPin:
            // The PIN card has to be the current page before its field is given the focus.
            Sync();
            edtPin_->setFocus();
            break;
        case Fido2KeyWizard::Step::StartWorker:
            StartWorker();
            break;
        case Fido2KeyWizard::Step::CloseOk:
            accept();
            break;
        case Fido2KeyWizard::Step::None:
            break;
    }
}

void Fido2KeyDialog::reject() {
    // A joinable worker means the key is still being asked. The cancel only releases it; the join
    // is left to WorkerDone or the destructor, so closing does not block here.
    if (worker_.joinable()) {
        // The completion closes nothing; the worker ends once the key stops waiting.
        wizard_.CancelKey();
    }
    QDialog::reject();
}

void Fido2KeyDialog::StartWorker() {
    // The model took the PIN; the field does not keep it.
    {
        // Without the blocker, clearing the field would fire textChanged and overwrite the
        // wizard's PIN with an empty one just before RunKey needs it.
        const QSignalBlocker quiet(edtPin_);
        edtPin_->clear();
    }
    activity_->setVisible(true);
    Sync();
    // The previous worker has to be joined by now, as assigning to a joinable std::thread ends the
    // process. The worker touches no widget: it posts WorkerDone to the interface thread as its
    // last act.
    worker_ = std::thread([this] {
        wizard_.RunKey();
        QMetaObject::invokeMethod(
            this, [this] { WorkerDone(); }, Qt::QueuedConnection);
    });
}

void Fido2KeyDialog::WorkerDone() {
    if (worker_.joinable()) {
        // The wait is short, since the worker posted this call at its very end. Afterwards worker_
        // is no longer joinable, which tells reject and the destructor that nothing is left to
        // cancel.
        worker_.join();
    }
    activity_->setVisible(false);
    // Asked once, before the texts and the card are read, and acted on last, so the window matches
    // the wizard even when it closes at once.
    const bool closeNow = wizard_.Completed();
    lblFinishTitle_->setText(QStr(wizard_.FinishTitle()));
    lblFinishText_->setText(QStr(wizard_.FinishText()));
    Sync();
    if (closeNow) {
        accept();
    }
}

// Reads only from the wizard, so it can be called at any time on the interface thread and as often
// as needed.
void Fido2KeyDialog::Sync() {
    cards_->setCurrentIndex(CardIndex(wizard_.Card()));
    btnNext_->setEnabled(wizard_.NextEnabled());
    btnNext_->setText(QStr(wizard_.NextCaption()));
}

bool QtFido2WizardView::ShowStartPage(Fido2KeyWizard& wizard) {
    // The dialog lives on the stack, so its destructor has joined the worker before the caller
    // gets the answer.
    Fido2KeyDialog dialog(wizard, parent_);
    return dialog.exec() == QDialog::Accepted;
}

bool QtFido2WizardView::ShowWizard(Fido2KeyWizard& wizard) {
    Fido2KeyDialog dialog(wizard, parent_);
    dialog.raise();
    dialog.activateWindow();
    return dialog.exec() == QDialog::Accepted;
}

void QtFido2WizardView::ShowError(const std::string& text) {
    // The view's own parent may be hidden during an exchange, so the box prefers the window that
    // is active now.
    QMessageBox::warning(ActiveWindowOr(parent_), QStr(kFido2ErrorCaption), QStr(text));
}

std::optional<std::string> ConsoleSecurityKeyWizard::RunFido2Registration(
    std::span<const std::uint8_t> options) {
    return Run(TFido2Mode::fmRegistration, options);
}

std::optional<std::string> ConsoleSecurityKeyWizard::RunFido2Assertion(
    std::span<const std::uint8_t> options) {
    return Run(TFido2Mode::fmAssertion, options);
}

std::optional<std::string> ConsoleSecurityKeyWizard::Run(TFido2Mode mode,
                                                         std::span<const std::uint8_t> options) {
    // Remembered, so that a window that was hidden before the exchange is not brought up by it.
    const bool hide = mainWindow_ != nullptr && mainWindow_->isVisible();
    if (hide) {
        mainWindow_->hide();
    }
    std::string response;
    const std::uint32_t code = exchange_.RunFido2(mode, options, response);
    if (hide) {
        mainWindow_->show();
    }
    // Every code but success gives no value, and whatever stands in response is dropped. An empty
    // response with the success code still counts as a value.
    if (code != kElevateSuccess) {
        return std::nullopt;
    }
    return response;
}

}  // namespace cv
