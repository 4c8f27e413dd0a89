#include "ui/WorkingDialog.h"

#include "platform/Worker.h"

#include <utility>

WorkingDialog::WorkingDialog(QWidget* parent) : QDialog(parent) {}

WorkingDialog::~WorkingDialog() {
    // Work still running when the form goes ends on its own; nobody waits for it here.
    stop_.request_stop();
}

void WorkingDialog::startWork(std::function<void(std::stop_token)> work,
                              std::function<void(const WorkResult&)> ended) {
    working_ = true;
    stop_ = std::stop_source();
    workStateChanged();
    // The end comes back to the form only while the form lives.
    Worker::runDetached(
        [work = std::move(work), stop = stop_](std::stop_token shutdown) mutable {
            // The program's close stops the work as the holder's cancel does.
            std::stop_callback onShutdown(shutdown, [stop]() mutable { stop.request_stop(); });
            work(stop.get_token());
            return WorkResult{};
        },
        this,
        [this, ended = std::move(ended)](const WorkResult& result) {
            working_ = false;
            const bool cancelled = std::exchange(cancelling_, false);
            workStateChanged();
            if (cancelled) {
                QDialog::reject();
                return;
            }
            ended(result);
        });
}

void WorkingDialog::reject() {
    if (!working_) {
        QDialog::reject();
        return;
    }
    cancelling_ = true;
    workStateChanged();
    stop_.request_stop();
}

void WorkingDialog::setVisible(bool visible) {
    // Hiding a modal dialog ends its event loop and with it the form. The token's removal hides
    // the form before it cancels it; while work runs that counts as the cancel alone.
    if (!visible && working_) {
        reject();
        return;
    }
    QDialog::setVisible(visible);
}
