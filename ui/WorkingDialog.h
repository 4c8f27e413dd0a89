#pragma once

#include <QDialog>

#include <functional>
#include <stop_token>

struct WorkResult;

// A modal form whose work (a service call, a submission) runs on a worker thread while the form
// stays responsive. A cancel (button, Escape, or the token's removal hiding the form) asks the
// work to stop and ends the form once it has ended, never waiting for it on the window thread:
// the work may itself be waiting for this thread to show the holder something.
class WorkingDialog : public QDialog {
    Q_OBJECT
public:
    ~WorkingDialog() override;

    void setVisible(bool visible) override;

public slots:
    void reject() override;

protected:
    explicit WorkingDialog(QWidget* parent);

    // Runs work on a worker that nobody joins; its stop token also stops at the program's close.
    // ended runs here with the work's result once it has ended, unless a cancel came meanwhile:
    // then the form ends cancelled instead. One piece of work at a time.
    void startWork(std::function<void(std::stop_token)> work,
                   std::function<void(const WorkResult&)> ended);
    bool working() const { return working_; }
    bool cancelling() const { return cancelling_; }
    // Called whenever working() or cancelling() changes, to enable or disable controls.
    virtual void workStateChanged() {}

private:
    bool working_ = false;
    bool cancelling_ = false;
    std::stop_source stop_;
};
