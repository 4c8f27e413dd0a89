#include "ui/Accessibility.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTextDocument>

namespace Accessibility {

namespace {

// A label is taken for a control when it ends at most this far to its left on the same line, or
// sits this far above it at most.
constexpr int kLeftGap = 40;
constexpr int kAboveGap = 30;

// Controls that take the holder's input or show what they chose; labels and pictures are read as
// the text they show.
bool isControl(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractScrollArea*>(widget) != nullptr;
}

QString shownText(const QLabel* label) {
    QString text = label->text();
    if (label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        text = document.toPlainText();
    }
    text.remove(QLatin1Char('&'));
    return text.simplified();
}

// The label the holder reads as the control's: its form row's label, else the nearest label
// that ends just left of it on the same line, else the one just above it. Forms here are laid out
// by position as often as by layouts, so position decides.
QLabel* labelOf(QWidget* control) {
    QWidget* parent = control->parentWidget();
    if (parent == nullptr) {
        return nullptr;
    }
    if (auto* form = qobject_cast<QFormLayout*>(parent->layout())) {
        if (auto* label = qobject_cast<QLabel*>(form->labelForField(control))) {
            return label;
        }
    }
    const QRect at = control->geometry();
    QLabel* left = nullptr;
    QLabel* above = nullptr;
    for (QLabel* label : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (label->isHidden() || shownText(label).isEmpty()) {
            continue;
        }
        const QRect box = label->geometry();
        const int middle = box.center().y();
        if (middle >= at.top() && middle <= at.bottom() && box.right() <= at.left() &&
            at.left() - box.right() <= kLeftGap &&
            (left == nullptr || box.right() > left->geometry().right())) {
            left = label;
        }
        if (box.bottom() <= at.top() && at.top() - box.bottom() <= kAboveGap &&
            box.left() < at.right() && box.right() > at.left() &&
            (above == nullptr || box.bottom() > above->geometry().bottom())) {
            above = label;
        }
    }
    return left != nullptr ? left : above;
}

void describe(QWidget* control) {
    if (nameOf(control).isEmpty()) {
        if (QLabel* label = labelOf(control)) {
            // As its buddy the control takes the label's text as it changes, and the label's
            // mnemonic, when it has one, reaches it.
            if (label->buddy() == nullptr) {
                label->setBuddy(control);
            }
            if (nameOf(control).isEmpty()) {
                control->setAccessibleName(shownText(label));
            }
        }
    }
    if (nameOf(control).isEmpty()) {
        const auto* edit = qobject_cast<const QLineEdit*>(control);
        control->setAccessibleName(edit != nullptr && !edit->placeholderText().isEmpty()
                                       ? edit->placeholderText()
                                       : control->toolTip());
    }
    if (control->accessibleDescription().isEmpty()) {
        control->setAccessibleDescription(
            control->toolTip().isEmpty() ? control->window()->windowTitle() : control->toolTip());
    }
}

class Watcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            if (isControl(widget)) {
                describe(widget);
            }
        }
        return false;
    }
};

}  // namespace

void install() {
    // Owned by the application, the watcher goes with it.
    static QPointer<Watcher> watcher;
    if (watcher == nullptr) {
        watcher = new Watcher(qApp);
        qApp->installEventFilter(watcher);
    }
}

QString nameOf(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible != nullptr ? accessible->text(QAccessible::Name).trimmed() : QString();
}

}  // namespace Accessibility
