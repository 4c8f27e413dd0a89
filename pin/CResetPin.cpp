/*
 * Shows the token's serial number and a random number, and unlocks the PIN with the code typed in.
 * Each action builds its own token, file and ResetPin for one call, so the page holds no token
 * between clicks and passes nothing from the first step to the second. showEvent fills the serial
 * number that makeRandomNumber reads back from its field. Enter and Escape are swallowed in two
 * places: the event filter for the code field, keyPressEvent for the rest of the page.
 */
#include "pin/CResetPin.h"

#include "ui/Style.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

QLineEdit* shownValue(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    // Read-only instead of disabled, so the holder can still select and copy the value.
    edit->setReadOnly(true);
    return edit;
}

QPushButton* pageButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

QLabel* groupTitle(const QString& text, const char* name, QWidget* parent) {
    QLabel* title = Style::textLabel(text, parent);
    title->setObjectName(QLatin1String(name));
    title->setFont(Style::titleFont());
    return title;
}

// Qt reports Return on the main keyboard and Enter on the keypad as different keys, so both are
// tested.
bool isEnterOrEscape(const QKeyEvent* event) {
    const int key = event->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

}  // namespace

CResetPin::CResetPin(Dialogs& dialogs, TextSource texts, ResetPinKeys keys, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), texts_(std::move(texts)), keys_(std::move(keys)) {
    // The window may show this page over the home page, which it does not always hide first.
    setAutoFillBackground(true);
    serial_ = shownValue("serialNumber", this);
    randomNumber_ = shownValue("randomNumber", this);
    auto* make = pageButton(texts_(TextId::MakeRandomNumberButton), "makeButton", this);
    connect(make, &QPushButton::clicked, this, &CResetPin::makeRandomNumber);

    code_ = new QPlainTextEdit(this);
    code_->setObjectName(QStringLiteral("unlockCode"));
    // Tab moves on to the next control; by default the editor would insert it into the code.
    code_->setTabChangesFocus(true);
    code_->setAttribute(Qt::WA_InputMethodEnabled, false);
    code_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    code_->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: white; color: black;"
                                        " border: 1px solid #a0a0a0; }"
                                        "QPlainTextEdit:focus { background-color: %1; }")
                             .arg(Style::fromBgr(0x00FFFF).name()));
    // A code is pasted or typed on one line; Enter and Escape do nothing in it either.
    code_->installEventFilter(this);
    unlock_ = pageButton(texts_(TextId::UnlockButton), "unlockButton", this);
    // textChanged has not fired for the empty field yet, so the first state is set by hand. Later
    // the signal keeps it right: clearing the code after an unlock or on leaving the page disables
    // the button again.
    unlock_->setEnabled(false);
    connect(unlock_, &QPushButton::clicked, this, &CResetPin::unlock);
    connect(code_, &QPlainTextEdit::textChanged, this,
            [this] { unlock_->setEnabled(!code_->document()->isEmpty()); });

    auto* values = new QGridLayout;
    values->setHorizontalSpacing(Style::dluToPixelsX(6));
    values->setVerticalSpacing(Style::dluToPixelsY(4));
    const std::pair<TextId, QLineEdit*> rows[] = {{TextId::TokenSerialLabel, serial_},
                                                  {TextId::RandomNumberLabel, randomNumber_}};
    int line = 0;
    for (const auto& [label, edit] : rows) {
        QLabel* caption = Style::textLabel(texts_(label), this);
        caption->setBuddy(edit);
        values->addWidget(caption, line, 0);
        values->addWidget(edit, line, 1);
        ++line;
    }
    values->setColumnStretch(1, 1);
    QLabel* codeLabel = Style::textLabel(texts_(TextId::UnlockCodeLabel), this);
    codeLabel->setBuddy(code_);

    auto* makeRow = new QHBoxLayout;
    makeRow->addStretch(1);
    makeRow->addWidget(make);
    auto* unlockRow = new QHBoxLayout;
    unlockRow->addStretch(1);
    unlockRow->addWidget(unlock_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Style::dluToPixelsX(7), Style::dluToPixelsY(5),
                               Style::dluToPixelsX(7), Style::dluToPixelsY(5));
    layout->setSpacing(Style::dluToPixelsY(3));
    layout->addWidget(groupTitle(texts_(TextId::RandomNumberGroup), "pageTitle", this));
    layout->addLayout(values);
    layout->addLayout(makeRow);
    layout->addSpacing(Style::dluToPixelsY(4));
    layout->addWidget(groupTitle(texts_(TextId::UnlockPinItem), "unlockTitle", this));
    layout->addWidget(codeLabel);
    // The stretch of 1 gives spare height to the code field, while the other rows keep their own.
    layout->addWidget(code_, 1);
    layout->addLayout(unlockRow);
}

void CResetPin::makeRandomNumber() {
    ContextResetPinToken token;
    PrivateRandomNumberFile file;
    // Declared last and so destroyed first, while the token and file it was given still exist.
    ResetPin reset(token, file, dialogs_, texts_, keys_);
    // When no number is made, the field keeps the one it had.
    if (const std::optional<QString> number = reset.makeRandomNumber(serial_->text())) {
        randomNumber_->setText(*number);
        // The holder reads it out from its start.
        randomNumber_->setCursorPosition(0);
    }
}

void CResetPin::unlock() {
    ContextResetPinToken token;
    PrivateRandomNumberFile file;
    ResetPin reset(token, file, dialogs_, texts_, keys_);
    // The code stays after any other result, so the holder can correct it or try again without
    // typing it anew.
    if (reset.unlock(code_->toPlainText()) == UnlockResult::Done) {
        code_->clear();
    }
}

void CResetPin::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ContextResetPinToken token;
    // Read on every show, the spontaneous ones included. A read that gives nothing leaves the
    // field unchanged.
    if (const std::optional<QString> serial = ResetPin::readSerial(token)) {
        serial_->setText(*serial);
    }
}

void CResetPin::hideEvent(QHideEvent* event) {
    // A minimised window hides its pages too (a spontaneous hide): the holder is still at work.
    if (!event->spontaneous()) {
        // The serial number and the random number stay in their fields; just the code is removed.
        code_->clear();
    }
    QWidget::hideEvent(event);
}

bool CResetPin::eventFilter(QObject* watched, QEvent* event) {
    // The type is tested before the cast, which is valid for key events only. Returning true ends
    // the event here; otherwise the editor would break the line on Enter.
    if (watched == code_ && event->type() == QEvent::KeyPress &&
        isEnterOrEscape(static_cast<QKeyEvent*>(event))) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CResetPin::keyPressEvent(QKeyEvent* event) {
    // Escape belongs to the page; it must not reach the main window and close it.
    if (isEnterOrEscape(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
