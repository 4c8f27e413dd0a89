#include "app/CAboutDlg.h"

#include "app/VersionText.h"
#include "ui/Style.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace {

QFont labelFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(14);
    font.setWeight(QFont::Normal);
    return font;
}

}  // namespace

CAboutDlg::CAboutDlg(const QString& caption, QWidget* parent)
    : QDialog(parent), name_(new QLabel(QStringLiteral("Norvane Token Manager"), this)) {
    setWindowTitle(caption);
    setWindowIcon(QIcon(Style::picture(QStringLiteral("icon-128"), QSize(64, 64))));
    setFixedSize(Style::dialogUnits(0, 0, 250, 74).size());

    auto* icon = new QLabel(this);
    icon->setPixmap(Style::picture(QStringLiteral("icon-128"), QSize(48, 48)));
    icon->setGeometry(QRect(Style::dialogUnits(10, 10, 0, 0).topLeft(), QSize(48, 48)));

    auto* notice = new QLabel(
        QStringLiteral("Looks after your Norvane token and the certificates it holds."), this);
    for (QLabel* label : {name_, notice}) {
        label->setFont(labelFont());
        label->setWordWrap(true);
    }
    name_->setText(name_->text() + QStringLiteral(" Version %1").arg(VersionText::program()));
    name_->setGeometry(Style::dialogUnits(48, 8, 194, 14));
    notice->setGeometry(Style::dialogUnits(48, 24, 194, 26));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(Style::dialogUnits(192, 54, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

QString CAboutDlg::nameText() const {
    return name_->text();
}
