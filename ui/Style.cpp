#include "ui/Style.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QSvgRenderer>

namespace Style {

namespace {

// Rounds like the platform's MulDiv: halves away from zero.
int scale(int units, int numerator, int denominator) {
    const int product = units * numerator;
    return product >= 0 ? (product + denominator / 2) / denominator
                        : -((-product + denominator / 2) / denominator);
}

QString css(quint32 bgr) {
    return fromBgr(bgr).name();
}

}  // namespace

int dluToPixelsX(int units) {
    return scale(units, 6, 4);
}

int dluToPixelsY(int units) {
    return scale(units, 13, 8);
}

QRect dialogUnits(int x, int y, int width, int height) {
    const int left = dluToPixelsX(x);
    const int top = dluToPixelsY(y);
    return QRect(left, top, dluToPixelsX(x + width) - left, dluToPixelsY(y + height) - top);
}

QColor fromBgr(quint32 bgr) {
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

QFont titleFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(17);
    font.setBold(true);
    font.setStyleStrategy(QFont::PreferOutline);
    return font;
}

QString styleSheet() {
    const QString red = css(0x0000FF);
    const QString grey = css(0x999999);
    const QString disabled = css(0x808080);
    const QString yellow = css(0x00FFFF);
    const QString focusRing = css(0x000050);
    const QString readOnlyField = css(0xC8C8C8);
    // A button's edge is always there, in the face's colour, so that the focus ring changes
    // no size and nothing inside the button; two pixels wide, it shows from a distance which
    // button Enter or Space would press. Edits keep black text on their fixed white or yellow,
    // whatever the desktop's palette; everything else takes its colours from that palette.
    return QStringLiteral(
               "QPushButton { background-color: %1; color: white; border: 2px solid %1;"
               " padding: 2px 12px; min-height: 18px; }"
               "QPushButton[role=\"secondary\"] { background-color: %2; border-color: %2; }"
               "QPushButton:disabled, QPushButton[role=\"secondary\"]:disabled"
               " { background-color: %3; border-color: %3; color: white; }"
               "QPushButton:focus { outline: none; border-color: %5; }"
               "QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }"
               "QLineEdit { background-color: white; color: black; border: 1px solid #a0a0a0;"
               " padding: 2px; }"
               "QLineEdit:focus { background-color: %4; }"
               "QLineEdit:read-only { background-color: white; }"
               "QLineEdit[requestField=\"true\"]:read-only { background-color: %6; }")
        .arg(red, grey, disabled, yellow, focusRing, readOnlyField);
}

QLabel* textLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void setButtonRole(QPushButton* button, ButtonRole role) {
    button->setProperty("role", role == ButtonRole::Secondary ? QStringLiteral("secondary")
                                                              : QStringLiteral("primary"));
    // A dynamic property only takes effect in the sheet once the style is applied again.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

void markRequestField(QLineEdit* edit) {
    edit->setProperty("requestField", true);
    edit->style()->unpolish(edit);
    edit->style()->polish(edit);
}

QPixmap picture(const QString& name, const QSize& size, const QString& caption) {
    QFile file(QStringLiteral(":/pictures/%1.svg").arg(name));
    QByteArray svg = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // Escaped and without control characters (which XML does not allow), the caption stays
    // character data of the picture's text, whatever it holds.
    QString text = caption;
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    svg.replace("{caption}", text.toHtmlEscaped().toUtf8());
    QSvgRenderer renderer(svg);
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter);
    }
    return pixmap;
}

}  // namespace Style
