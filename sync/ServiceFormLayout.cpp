/*
 * Arranges widgets the caller has created into one vertical column and gives them the common look.
 * Only the heading, the button box and the layout are made here, and all three belong to the form.
 */
#include "sync/ServiceFormLayout.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ServiceFormLayout {

void layOut(QDialog& form, const QString& title, QWidget* panel, QLayout* fields,
            QPushButton* action, QPushButton* cancel) {
    form.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QLabel* heading = Style::textLabel(title, &form);
    heading->setObjectName(QStringLiteral("title"));
    heading->setFont(Style::titleFont());

    cancel->setObjectName(QStringLiteral("cancelButton"));
    Style::setButtonRole(cancel, Style::ButtonRole::Secondary);
    auto* buttons = new QDialogButtonBox(&form);
    // With the action role the box emits neither accepted nor rejected for this button, so the
    // form has to connect its click itself. The cancel button's role makes the box emit rejected.
    buttons->addButton(action, QDialogButtonBox::ActionRole);
    buttons->addButton(cancel, QDialogButtonBox::RejectRole);

    // Creating the layout with the form as parent installs it, so the form must not have a layout
    // yet.
    auto* layout = new QVBoxLayout(&form);
    layout->setContentsMargins(Style::dluToPixelsX(7), Style::dluToPixelsY(7),
                               Style::dluToPixelsX(7), Style::dluToPixelsY(7));
    // The form is as large as its texts need, in whichever language.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(heading);
    layout->addSpacing(Style::dluToPixelsY(4));
    layout->addWidget(panel);
    // The gap is added together with the fields, so a form without any does not get a double space
    // above its buttons.
    if (fields != nullptr) {
        layout->addSpacing(Style::dluToPixelsY(4));
        layout->addLayout(fields);
    }
    layout->addSpacing(Style::dluToPixelsY(4));
    layout->addWidget(buttons);
}

}  // namespace ServiceFormLayout
