#pragma once

#include "ui/Style.h"

#include <QString>

class QDialog;
class QLayout;
class QPushButton;
class QWidget;

// How the customer-information and certification-document forms are laid out: the bold title,
// the certificate panel, the form's own fields (when it has any), and its action and cancel
// buttons.
namespace ServiceFormLayout {

void layOut(QDialog& form, const QString& title, QWidget* panel, QLayout* fields,
            QPushButton* action, QPushButton* cancel);

}  // namespace ServiceFormLayout
