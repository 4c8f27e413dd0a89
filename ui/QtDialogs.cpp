/*
 * Shows message boxes, the wait dialog, forms and the save dialog on the thread this object lives
 * on, whichever thread asks. The showing methods wrap their work in a lambda for runOnThreadOf,
 * which blocks the caller until the lambda is done, so the lambdas can capture arguments and
 * results by reference. Each result starts at the value that stands for no answer, and closing_ is
 * tested inside the lambda, so a request still queued when the close begins shows nothing and
 * returns that value.
 */
#include "ui/QtDialogs.h"

#include "ui/CWaitDialog.h"
#include "ui/WindowThread.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

QMessageBox::Icon boxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Question:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// Outside QMessageBox's own answers.
constexpr int kActionChosen = -2;

}  // namespace

QtDialogs::QtDialogs(QWidget* owner) : QObject(owner), owner_(owner) {}

// Stored without a change of thread, while runForm reads it on the owner's thread: call this
// there, or before other threads use the dialogs.
void QtDialogs::setFormRunner(FormRunner runner) {
    runner_ = std::move(runner);
}

void QtDialogs::setDefaultWaitText(const QString& text) {
    defaultWaitText_ = text;
}

void QtDialogs::setClosing() {
    // Set before the wait dialog is hidden: a showWait that runs after the hiding finds the flag
    // and cannot bring the dialog back.
    closing_ = true;
    closeWait();
}

int QtDialogs::showBox(const QString& text, const QString& caption, MessageIcon icon,
                       QMessageBox::StandardButtons buttons, const QString& action) {
    // NoButton is neither Ok, Yes nor kActionChosen, so a box that was not shown reads as No in
    // ask and as no action in showMessageWithAction.
    int answer = QMessageBox::NoButton;
    runOnThreadOf(this, [&] {
        if (closing_) {
            return;
        }
        QMessageBox box(boxIcon(icon), caption, text, buttons, owner_.data());
        // Texts come from the network and from files: shown as they are, never as markup, so
        // a link in a service's message cannot be opened from the box.
        box.setTextFormat(Qt::PlainText);
        box.setTextInteractionFlags(Qt::TextSelectableByMouse);
        QPushButton* extra =
            action.isEmpty() ? nullptr : box.addButton(action, QMessageBox::ActionRole);
        answer = box.exec();
        // For an added button exec gives no standard button value, so the click is recognised by
        // the button's pointer while box still exists.
        if (extra != nullptr && box.clickedButton() == extra) {
            answer = kActionChosen;
        }
    });
    return answer;
}

void QtDialogs::showMessage(const QString& text, const QString& caption, MessageIcon icon) {
    showBox(text, caption, icon, QMessageBox::Ok);
}

bool QtDialogs::showMessageWithAction(const QString& text, const QString& caption, MessageIcon icon,
                                      const QString& action) {
    return showBox(text, caption, icon, QMessageBox::Ok, action) == kActionChosen;
}

bool QtDialogs::ask(const QString& text, const QString& caption, MessageIcon icon,
                    QuestionButtons buttons) {
    if (buttons == QuestionButtons::OkCancel) {
        return showBox(text, caption, icon, QMessageBox::Ok | QMessageBox::Cancel) ==
               QMessageBox::Ok;
    }
    return showBox(text, caption, icon, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void QtDialogs::showWait(const QString& text) {
    runOnThreadOf(this, [&] {
        if (closing_) {
            return;
        }
        // Made at the first wait and kept; closeWait only hides it, so later waits reuse the same
        // dialog.
        if (wait_ == nullptr) {
            wait_ = new CWaitDialog(owner_.data());
        }
        wait_->showText(text.isEmpty() ? defaultWaitText_ : text);
    });
}

void QtDialogs::closeWait() {
    runOnThreadOf(this, [&] {
        if (wait_ != nullptr) {
            wait_->hide();
        }
    });
}

FormResult QtDialogs::runForm(const FormRequest& request) {
    FormResult result;
    runOnThreadOf(this, [&] {
        if (!closing_ && runner_) {
            result = runner_(request);
        }
    });
    return result;
}

QString QtDialogs::askSaveFileName(const QString& caption, const QString& filter) {
    QString path;
    runOnThreadOf(this, [&] {
        if (!closing_) {
            path = QFileDialog::getSaveFileName(owner_.data(), caption, QString(), filter);
        }
    });
    return path;
}
