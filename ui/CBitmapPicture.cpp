/*
 * Shows a named picture scaled to the control, keeping the last rendering so that repaints at the
 * same size only copy it.
 */
#include "ui/CBitmapPicture.h"

#include "ui/Style.h"

#include <QPainter>

CBitmapPicture::CBitmapPicture(QWidget* parent) : QWidget(parent) {}

void CBitmapPicture::setPicture(const QString& name) {
    if (name != name_) {
        name_ = name;
        drawn_ = QPixmap();
        update();
    }
}

void CBitmapPicture::setCaption(const QString& caption) {
    if (caption != caption_) {
        caption_ = caption;
        drawn_ = QPixmap();
        update();
    }
}

void CBitmapPicture::paintEvent(QPaintEvent*) {
    if (name_.isEmpty()) {
        return;
    }
    // A setter's reset leaves a 0 by 0 pixmap, so a changed name or caption is rendered anew here,
    // as after a resize.
    if (drawn_.size() != size()) {
        drawn_ = Style::picture(name_, size(), caption_);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, drawn_);
}
