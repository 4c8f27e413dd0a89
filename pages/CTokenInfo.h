#pragma once

#include "settings/TextSource.h"
#include "token/TokenContext.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class QLabel;
class QLineEdit;
class QTreeWidget;

// The token information page: the inserted token's label, serial number, memory, PIN length
// limits and versions, and what is known of the user PIN's tries, read afresh every time the
// page is shown, and below them the local history of what the authority's commands did. It never
// logs in and changes nothing on the token; without a token the values stay empty.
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
    void fillHistory();

    TextSource texts_;
    QLabel* title_ = nullptr;
    std::array<Row, 9> rows_;
    QTreeWidget* history_ = nullptr;  // what the authority did, the latest first
    TokenContext context_;
};
