#include "console/widgets/common/password_edit.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <algorithm>

#include "console/widgets/common/qt_texts.h"

namespace cv {

PasswordEdit::PasswordEdit(QWidget* parent) : QLineEdit(parent) {
    setEchoMode(QLineEdit::Password);
    setDragEnabled(false);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

PasswordEdit::~PasswordEdit() {
    SecureClear();
}

SecureString PasswordEdit::Secret() const {
    const QByteArray utf8 = text().toUtf8();
    SecureString secret(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    // The temporary UTF-8 copy is ours alone: overwrite it before it goes.
    std::fill_n(const_cast<char*>(utf8.constData()), utf8.size(), '\0');
    return secret;
}

void PasswordEdit::SecureClear() {
    // text() shares the control's own buffer; writing through it (instead of
    // through a detaching accessor) overwrites the characters in place.
    QString shared = text();
    if (shared.isEmpty()) {
        return;
    }
    if (shared.data_ptr().d_ptr() != nullptr) {
        std::fill_n(const_cast<QChar*>(shared.constData()), shared.size(), QChar(u'P'));
        update();
    } else {
        // Text set from a literal lies in read-only memory and is no secret.
        setText(QString(shared.size(), QChar(u'P')));
    }
}

void PasswordEdit::Wipe() {
    SecureClear();
    clear();
}

void PasswordEdit::SetMasked(bool masked) {
    setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
}

void PasswordEdit::keyPressEvent(QKeyEvent* event) {
    if (echoMode() != QLineEdit::Normal &&
        (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut))) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void PasswordEdit::contextMenuEvent(QContextMenuEvent* event) {
    // The standard menu offers copy and paste of the masked text; while
    // masked only pasting and selecting are offered.
    if (echoMode() == QLineEdit::Normal) {
        QLineEdit::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    menu.addAction(Tr("pwPaste"), this, &QLineEdit::paste)->setEnabled(!isReadOnly());
    menu.addAction(Tr("pwSelectAll"), this, &QLineEdit::selectAll);
    menu.exec(event->globalPos());
}

}  // namespace cv
