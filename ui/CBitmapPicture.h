#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

// A picture of the program's resources drawn over the whole control, sharp at any size.
class CBitmapPicture : public QWidget {
    Q_OBJECT
public:
    explicit CBitmapPicture(QWidget* parent = nullptr);

    // The resource name, e.g. "bitmap-2018"; an empty name leaves the control blank.
    void setPicture(const QString& name);
    QString picture() const { return name_; }
    // The text a picture with a place for a caption shows there (the banner's slogan, a text of
    // the language file); other pictures ignore it.
    void setCaption(const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QString caption_;
    QPixmap drawn_;  // the picture at the control's last size, drawn once
};
