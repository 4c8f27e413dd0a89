/*
 * Places the title in dialog units, at 46 when a picture stands to its left and at 8 when the
 * picture name is empty and none is made.
 */
#include "app/CEmptyPage.h"

#include "ui/CBitmapPicture.h"
#include "ui/Style.h"

#include <QLabel>

CEmptyPage::CEmptyPage(const QString& title, const QString& picture, QWidget* parent)
    : QWidget(parent), title_(new QLabel(title, this)) {
    title_->setFont(Style::titleFont());
    int left = 8;
    if (!picture.isEmpty()) {
        picture_ = new CBitmapPicture(this);
        picture_->setPicture(picture);
        picture_->setGeometry(Style::dialogUnits(7, 7, 32, 20));
        left = 46;
    }
    title_->setGeometry(Style::dialogUnits(left, 10, 230, 14));
}
