/*
 * Runs an update check on a worker while the page stays responsive, then keeps the verified
 * updater until it is started. Both checkNow and startAutomaticCheck lead to start, whose worker
 * drives an UpdateCheck with this page as its view; the show methods queue their changes to the
 * page's thread, because the check calls them from the worker. When the work ends, finish stores
 * the updater in ready_ and emits updaterReady, and startReadyUpdater uses it up.
 */
#include "update/CUpdate.h"

#include "platform/Worker.h"
#include "ui/Dialogs.h"
#include "ui/Style.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

QFont pageFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(14);
    return font;
}

QLabel* pageLabel(const QString& text, const char* name, QWidget* parent) {
    QLabel* label = Style::textLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(pageFont());
    return label;
}

QPushButton* pageButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

CUpdate::CUpdate(Dialogs& dialogs, TextSource texts, UpdateCheckSettings settings, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), texts_(std::move(texts)), settings_(std::move(settings)) {
    // The window may show this page over the home page, which it does not always hide first.
    setAutoFillBackground(true);
    QLabel* title = Style::textLabel(texts_(TextId::UpdateTitle), this);
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setFont(Style::titleFont());

    size_ = pageLabel(texts_(TextId::UpdateSizeUnknown), "sizeValue", this);
    status_ = pageLabel(texts_(TextId::UpdateStatusReady), "statusValue", this);
    status_->setWordWrap(true);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setTextVisible(false);
    progress_->setRange(0, 100);
    progress_->setValue(0);

    auto* values = new QGridLayout;
    values->setHorizontalSpacing(Style::dluToPixelsX(6));
    values->setVerticalSpacing(Style::dluToPixelsY(6));
    // The array copies the pointers, so the three value widgets must exist by now.
    const std::pair<TextId, QWidget*> rows[] = {{TextId::UpdateSizeLabel, size_},
                                                {TextId::UpdateStatusLabel, status_},
                                                {TextId::UpdateProgressLabel, progress_}};
    int line = 0;
    for (const auto& [label, value] : rows) {
        values->addWidget(pageLabel(texts_(label), "valueLabel", this), line, 0);
        values->addWidget(value, line, 1);
        ++line;
    }
    values->setColumnStretch(1, 1);

    update_ = pageButton(texts_(TextId::UpdateButton), "updateButton", this);
    stop_ = pageButton(texts_(TextId::StopButton), "stopButton", this);
    cancel_ = pageButton(texts_(TextId::CancelButton), "cancelButton", this);
    Style::setButtonRole(stop_, Style::ButtonRole::Secondary);
    Style::setButtonRole(cancel_, Style::ButtonRole::Secondary);
    connect(update_, &QPushButton::clicked, this, &CUpdate::checkNow);
    connect(stop_, &QPushButton::clicked, this, &CUpdate::stopCheck);
    connect(cancel_, &QPushButton::clicked, this, &CUpdate::stopCheck);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* button : {update_, stop_, cancel_}) {
        buttons->addWidget(button);
    }
    // Needs all three buttons to exist; leaves Update as the one enabled, the state between
    // checks.
    resetButtons();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Style::dluToPixelsX(7), Style::dluToPixelsY(7),
                               Style::dluToPixelsX(7), Style::dluToPixelsY(7));
    layout->setSpacing(Style::dluToPixelsY(6));
    layout->addWidget(title);
    layout->addLayout(values);
    layout->addStretch(1);
    layout->addLayout(buttons);
}

CUpdate::~CUpdate() = default;

void CUpdate::checkNow() {
    start(true, QString());
}

void CUpdate::startAutomaticCheck(const QString& base) {
    // Queued even when asked on the page's own thread, so start touches the widgets on that thread
    // and the caller does not wait; base is copied for the later run.
    QMetaObject::invokeMethod(
        this, [this, base] { start(false, base); }, Qt::QueuedConnection);
}

void CUpdate::start(bool interactive, const QString& base) {
    // A finished check stays in check_ until the next one replaces it, so the pointer alone does
    // not mean busy. A silent check leaves the buttons as they are: Update is still enabled then,
    // and a click on it ends here.
    if (check_ && !check_->finished()) {
        return;
    }
    if (interactive) {
        update_->setEnabled(false);
        stop_->setEnabled(true);
        cancel_->setEnabled(true);
    }
    // Reset together with the bar, so the two agree and a first report of 0 percent needs no
    // update.
    shownPercent_ = 0;
    progress_->setRange(0, 100);
    progress_->setValue(0);
    // Shared by the worker's lambda, which fills it, and the end callback, which empties it; it
    // has to outlive start, which returns while the check runs.
    auto saved = std::make_shared<std::optional<VerifiedUpdater>>();
    // The settings go in as a copy, but the view, dialogs and texts are reached through this, so
    // the page must outlive the work.
    check_ = std::make_unique<Worker>(
        [this, interactive, base, saved, settings = settings_](std::stop_token stop) {
            UpdateCheck check(settings, *this, dialogs_, texts_);
            *saved = interactive ? check.manual(base, stop) : check.automatic(base, stop);
            return WorkResult{};
        });
    check_->start(this, [this, saved](const WorkResult&) { finish(std::move(*saved)); });
}

void CUpdate::stopCheck() {
    // The running transfer fails at once; the check tells the outcome and frees Update when it
    // has ended, so two checks never share the updater file.
    if (check_) {
        check_->cancel();
    }
    stop_->setEnabled(false);
    cancel_->setEnabled(false);
}

// Also runs after a failed or declined check; saved is then empty, and an updater already waiting
// in ready_ stays. ready_ is filled before the signal so that a slot can call startReadyUpdater
// directly.
void CUpdate::finish(std::optional<VerifiedUpdater> saved) {
    resetButtons();
    if (saved) {
        ready_ = std::move(saved);
        emit updaterReady();
    }
}

void CUpdate::startReadyUpdater() {
    if (!ready_) {
        return;
    }
    // Taken out before the attempt, so each download is tried at most once: after a failure the
    // next call finds nothing and returns.
    std::optional<VerifiedUpdater> updater = std::exchange(ready_, std::nullopt);
    const std::optional<QString> directory =
        settings_.directory ? settings_.directory() : std::nullopt;
    if (!directory || !updater->start(*directory).isEmpty()) {
        status_->setText(texts_(TextId::UpdateStatusFailed));
    }
}

void CUpdate::resetButtons() {
    update_->setEnabled(true);
    stop_->setEnabled(false);
    cancel_->setEnabled(false);
}

void CUpdate::showSize(const QString& text) {
    QMetaObject::invokeMethod(
        this, [this, text] { size_->setText(text); }, Qt::QueuedConnection);
}

void CUpdate::showStatus(const QString& text) {
    QMetaObject::invokeMethod(
        this, [this, text] { status_->setText(text); }, Qt::QueuedConnection);
}

// For 3000 of 12000 bytes percent is 25; more bytes than expected are held at 100, and an expected
// length of 0 or less gives -1.
void CUpdate::showProgress(qint64 received, qint64 expected) {
    // Pieces arrive thousands of times per download; the bar moves in whole percents.
    const int percent = expected > 0 ? int(std::min(received, expected) * 100 / expected) : -1;
    // The exchange stores the new value and returns the old one in one step, so a run of equal
    // percents queues one change: 3000 and 3100 of 12000 both give 25.
    if (shownPercent_.exchange(percent) == percent) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, percent] {
            if (percent < 0) {
                progress_->setRange(0, 0);  // busy: the length is unknown
                return;
            }
            // An earlier busy report may have left the range at 0 to 0, so it is restored before
            // the value is set.
            progress_->setRange(0, 100);
            progress_->setValue(percent);
        },
        Qt::QueuedConnection);
}

void CUpdate::keyPressEvent(QKeyEvent* event) {
    // Escape belongs to the page; it must not reach the main window and close it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
