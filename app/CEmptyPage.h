#pragma once

#include <QWidget>

class CBitmapPicture;
class QLabel;

// A page of the main window that so far shows only its title (and a title picture, when it has
// one): the place where a page of its own will stand.
class CEmptyPage : public QWidget {
    Q_OBJECT
public:
    explicit CEmptyPage(const QString& title, const QString& picture = QString(),
                        QWidget* parent = nullptr);

    QLabel* title() const { return title_; }
    CBitmapPicture* picture() const { return picture_; }

private:
    QLabel* title_;
    CBitmapPicture* picture_ = nullptr;
};
