#include "cli/TerminalDialogs.h"

void TerminalDialogs::say(const QString& text) {
    // A message of the language file may hold line breaks; the holder reads one line per message.
    const QString line = text.simplified();
    if (line.isEmpty()) {
        return;
    }
    std::fprintf(out_, "norvane-token: %s\n", line.toUtf8().constData());
    std::fflush(out_);
    told_ = true;
}

void TerminalDialogs::showMessage(const QString& text, const QString&, MessageIcon) {
    if (withTexts_) {
        say(text);
    }
}

bool TerminalDialogs::ask(const QString& text, const QString&, MessageIcon, QuestionButtons) {
    if (withTexts_) {
        say(text + (answerYes_ ? QStringLiteral(" yes") : QStringLiteral(" no")));
    }
    return answerYes_;
}
