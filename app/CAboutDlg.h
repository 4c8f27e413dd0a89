#pragma once

#include <QByteArray>
#include <QDialog>

#include <functional>
#include <memory>
#include <stop_token>

class Dialogs;
class QLabel;
class QPushButton;
class Worker;

// What the About box needs to offer the diagnostics report; without it the box has no button.
struct ReportSaving {
    Dialogs* dialogs = nullptr;  // asks where to save, tells a failure
    // Makes the report; runs on a worker thread, never the window's.
    std::function<QByteArray(std::stop_token)> makeReport;
};

// The About box (dialog 100) of the window's system menu: the program's name and version.
// Built anew for each opening. Its "Save diagnostics report…" button makes the report in the
// background, then asks where to save it.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    // caption: the box's caption (text 91).
    CAboutDlg(const QString& caption, QWidget* parent = nullptr, ReportSaving saving = {});
    ~CAboutDlg() override;

    QString nameText() const;

private:
    void makeReport();
    void saveReport(const QByteArray& report);

    QLabel* name_;
    ReportSaving saving_;
    QPushButton* reportButton_ = nullptr;
    std::unique_ptr<Worker> worker_;
};
