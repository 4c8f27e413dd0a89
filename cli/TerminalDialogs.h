#pragma once

#include "ui/Dialogs.h"

#include <cstdio>

// What the reused logic tells the holder goes to standard error as one line, so standard output
// carries only the verb's result. Questions get the answer the command line chose; nothing here
// opens a form or a file chooser.
class TerminalDialogs : public Dialogs {
public:
    // withTexts false: no language file is installed, so the logic's messages would be empty or
    // bare numbers; they are left out and the caller's own line says what happened.
    TerminalDialogs(bool answerYes, bool withTexts, std::FILE* out = stderr)
        : answerYes_(answerYes), withTexts_(withTexts), out_(out) {}

    void showMessage(const QString& text, const QString& caption, MessageIcon icon) override;
    bool ask(const QString& text, const QString& caption, MessageIcon icon,
             QuestionButtons buttons) override;
    void showWait(const QString&) override {}
    void closeWait() override {}
    FormResult runForm(const FormRequest&) override { return {}; }
    QString askSaveFileName(const QString&, const QString&) override { return {}; }

    // The tool's own line, in English whatever the installation's language.
    void say(const QString& text);
    // Whether a line was printed, so the caller prints a general one only when none was.
    bool told() const { return told_; }

private:
    bool answerYes_;
    bool withTexts_;
    std::FILE* out_;
    bool told_ = false;
};
