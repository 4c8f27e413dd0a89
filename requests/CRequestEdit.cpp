#include "requests/CRequestEdit.h"

#include "ui/Style.h"

#include <algorithm>

CRequestEdit::CRequestEdit(QWidget* parent) : QLineEdit(parent) {
    Style::markRequestField(this);
    // Only what the holder edits is filtered; values the form sets are shown as they are.
    connect(this, &QLineEdit::textEdited, this, &CRequestEdit::dropRefused);
}

bool CRequestEdit::refused(QChar c) {
    return c == u'=' || c == u'\\' || c == u'+' || c == u'"';
}

void CRequestEdit::dropRefused() {
    const QString edited = text();
    QString kept = edited;
    kept.removeIf(&CRequestEdit::refused);
    if (kept.size() == edited.size()) {
        return;
    }
    const int cursor = cursorPosition();
    const int droppedBeforeCursor =
        int(std::count_if(edited.begin(), edited.begin() + cursor, &CRequestEdit::refused));
    setText(kept);
    setCursorPosition(cursor - droppedBeforeCursor);
}
