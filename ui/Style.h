#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The look shared by the program's windows: flat red buttons with white text (grey when
// disabled), edits that turn yellow while they have the focus, bold "Arial" titles. Everything
// that a style sheet can do is done by the sheet the main window installs; the helpers below
// cover the rest.
namespace Style {

// Windows are laid out as on a 96-DPI screen with the dialog font's base units of 6 x 13
// pixels per 4 x 8 dialog units, whatever the screen's own setting.
int dluToPixelsX(int units);
int dluToPixelsY(int units);
QRect dialogUnits(int x, int y, int width, int height);

// A colour written 0x00BBGGRR.
QColor fromBgr(quint32 bgr);

// Bold "Arial" of 17 pixels, for the navigation tree and the title label of each page and form.
QFont titleFont();

// The sheet for a top-level window and everything it owns.
QString styleSheet();

// A label for a text of the language files or of the network: shown as it is, never as markup.
QLabel* textLabel(const QString& text, QWidget* parent);

enum class ButtonRole {
    Primary,    // red face
    Secondary,  // grey face, e.g. Cancel or Clear
};
// Buttons are primary unless marked otherwise.
void setButtonRole(QPushButton* button, ButtonRole role);

// Request forms show their read-only edits grey, where other windows keep them white.
void markRequestField(QLineEdit* edit);

// A picture of the program's resources (":/pictures/<name>.svg") drawn at the given size. A
// picture with a place for a caption (the mark "{caption}" in its text) shows the caption there,
// as plain text; without a caption the place stays empty.
QPixmap picture(const QString& name, const QSize& size, const QString& caption = QString());

}  // namespace Style
