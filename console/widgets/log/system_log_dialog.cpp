/*
 * Shows a server's journal in a read-only dialog. A place judged local has its command run and
 * waited for inside the constructor, so the dialog appears only once the text is complete; for any
 * other place it starts no process and shows the command line as text instead. Both branches fill
 * the same header label and text box, which must therefore exist before the branch is taken.
 */
#include "console/widgets/log/system_log_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QVBoxLayout>

#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {
namespace {

// A journal that takes longer than this is stuck; what it wrote is shown.
constexpr int kJournalWaitMs = 15000;

}  // namespace

SystemLogDialog::SystemLogDialog(const SystemLogPlace& place, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmSystemLog"));
    SetHelpKeyword(this, QStringLiteral("system-log"));
    setWindowTitle(Tr("SysLogTitle"));
    auto* layout = new QVBoxLayout(this);
    header_ = new QLabel(this);
    header_->setObjectName(QStringLiteral("lblHeader"));
    header_->setWordWrap(true);
    header_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(header_);
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("memLog"));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(text_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    if (place.local) {
        resize(900, 560);
        ReadJournal(place);
    } else {
        resize(640, 200);
        header_->setText(Tr("SysLogRemote").arg(QStr(place.host), QStr(place.identifier)));
        text_->setPlainText(QStr(place.commandLine));
    }
}

void SystemLogDialog::ReadJournal(const SystemLogPlace& place) {
    header_->setText(Tr("SysLogLocal")
                         .arg(QStr(place.identifier))
                         .arg(static_cast<qulonglong>(kSystemLogLines)));
    QStringList arguments;
    // Element 0 is the program itself, so the arguments begin at 1: for {"a", "b", "c"} the
    // program is "a" and the list is "b", "c".
    for (std::size_t i = 1; i < place.argv.size(); ++i) {
        arguments << QStr(place.argv[i]);
    }
    // The arguments go to the program as they are; no shell sees them.
    QProcess journal;
    // The argument vector must not be empty here, since front() on an empty vector is undefined.
    journal.start(QStr(place.argv.front()), arguments, QIODevice::ReadOnly);
    if (!journal.waitForStarted(kJournalWaitMs)) {
        text_->setPlainText(Tr("SysLogFailed").arg(journal.errorString()));
        return;
    }
    if (!journal.waitForFinished(kJournalWaitMs)) {
        journal.kill();
        journal.waitForFinished(kJournalWaitMs);
    }
    const QByteArray output = journal.readAllStandardOutput();
    const std::string lines = BoundedJournalText(
        std::string_view(output.constData(), static_cast<std::size_t>(output.size())));
    // A non-zero exit code alone is not a failure: with code 1 and some lines the lines are shown,
    // with code 1 and none the error is.
    if (journal.exitStatus() != QProcess::NormalExit ||
        (journal.exitCode() != 0 && lines.empty())) {
        // The program's own error text is preferred; the process object's message stands in when
        // that is blank.
        const QString error = QString::fromUtf8(journal.readAllStandardError()).trimmed();
        text_->setPlainText(
            Tr("SysLogFailed").arg(error.isEmpty() ? journal.errorString() : error));
        return;
    }
    text_->setPlainText(lines.empty() ? Tr("SysLogEmpty") : QStr(lines));
    // Scrolls to the end of the text, where the last lines are.
    text_->moveCursor(QTextCursor::End);
}

void ShowSystemLog(QWidget* parent, std::string_view peer) {
    // The place is a temporary that lives only through this statement, which suffices because the
    // constructor keeps no reference to it.
    SystemLogDialog dialog(LocateSystemLog(peer), parent);
    dialog.exec();
}

}  // namespace cv
