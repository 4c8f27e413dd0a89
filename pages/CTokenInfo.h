#pragma once

#include "settings/TextSource.h"
#include "token/TokenContext.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class QLabel;
class QLineEdit;

// The token information page: the inserted token's label, serial number, memory, PIN length
// limits and versions, and what is known of the user PIN's tries, read afresh every time the
// page is shown. It never logs in and changes
// nothing on the token; without a token the values stay empty.
class CTokenInfo : public QWidget {
    Q_OBJECT
public:
    explicit CTokenInfo(TextSource texts, QWidget* parent = nullptr);

    // The value shown in the row of a label text (TextId::TokenLabelLabel ...
    // FirmwareVersionLabel, then PinLabel for the tries).
    QString value(TextId label) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Row {
        TextId label;
        QLabel* caption = nullptr;
        QLineEdit* value = nullptr;
    };

    void setLabels();
    void fill();

    TextSource texts_;
    QLabel* title_ = nullptr;
    std::array<Row, 9> rows_;
    TokenContext context_;
};
