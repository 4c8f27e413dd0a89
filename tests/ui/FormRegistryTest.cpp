/*
 * Runs forms through a FormRegistry and checks what comes back when they are accepted, refused,
 * missing or cancelled from outside. The registry makes a form with the factory added for its
 * kind, hands it the request, and keeps control inside run until the dialog ends. A test therefore
 * queues a zero timer before it calls run, and the timer acts on the open dialog.
 */
#include "tests/pages/QtApplication.h"
#include "ui/FormRegistry.h"

#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// A form that notes what it was given and hands back a fixed output.
class RecordingForm : public Form {
public:
    RecordingForm(QWidget* owner, QStringList& log) : dialog_(owner), log_(log) {}
    QDialog& dialog() override { return dialog_; }
    void prepare(const FormRequest& request) override {
        // A request without a name logs "prepare " with nothing after it, because a missing key
        // reads as an empty string.
        log_ << QStringLiteral("prepare ") + request.input.value(QStringLiteral("name")).toString();
    }
    void collect(FormResult& result) override {
        // Both parts of the result are filled, so a cancelled run that still collected would show.
        result.output.insert(QStringLiteral("answer"), 42);
        result.secret = Secret(QByteArrayView("1234"));
    }

private:
    QDialog dialog_;
    QStringList& log_;
};

class FormRegistryTest : public WithQtApplication, public ::testing::Test {
protected:
    void add(FormKind kind) {
        registry.add(
            kind, [this](QWidget* owner) { return std::make_unique<RecordingForm>(owner, log); });
    }

    // Ends the innermost form the way the holder would, once it shows.
    void answerWhenShown(FormKind kind, bool ok) {
        // Has to be called before run: the timer fires once run's event loop turns.
        QTimer::singleShot(0, [this, kind, ok] {
            QDialog* dialog = registry.openForm(kind);
            ASSERT_NE(dialog, nullptr);
            ok ? dialog->accept() : dialog->reject();
        });
    }

    QWidget owner;
    // Takes the address of owner, which must therefore be declared first.
    FormRegistry registry{&owner};
    QStringList log;
};

TEST_F(FormRegistryTest, FormGetsItsInputAndGivesItsResultOnlyOnOk) {
    add(FormKind::Renewal);
    answerWhenShown(FormKind::Renewal, true);
    FormResult ok =
        registry.run({FormKind::Renewal, {{QStringLiteral("name"), QStringLiteral("a")}}});
    EXPECT_TRUE(ok.accepted);
    EXPECT_EQ(ok.output.value(QStringLiteral("answer")).toInt(), 42);
    EXPECT_EQ(ok.secret.view(), QByteArrayView("1234"));

    answerWhenShown(FormKind::Renewal, false);
    const FormResult cancelled = registry.run({FormKind::Renewal, {}});
    EXPECT_FALSE(cancelled.accepted);
    EXPECT_TRUE(cancelled.output.isEmpty());
    EXPECT_TRUE(cancelled.secret.isEmpty());
    // The cancelled form was prepared too; it just collected nothing.
    EXPECT_EQ(log, (QStringList{QStringLiteral("prepare a"), QStringLiteral("prepare ")}));
    EXPECT_EQ(registry.openForm(FormKind::Renewal), nullptr);
}

TEST_F(FormRegistryTest, MissingFormIsToldAndEndsCancelled) {
    QList<FormKind> missing;
    registry.setMissingFormHandler([&missing](FormKind kind) { missing << kind; });
    EXPECT_FALSE(registry.has(FormKind::ReIssue));
    EXPECT_FALSE(registry.run({FormKind::ReIssue, {}}).accepted);
    EXPECT_EQ(missing, QList<FormKind>{FormKind::ReIssue});
}

// The removal of the token cancels an open form, the automatic-renewal prompt too: the holder
// cannot dismiss it, and without its token it could never succeed.
TEST_F(FormRegistryTest, CancelClosesAnOpenFormTheRenewalPromptToo) {
    for (FormKind kind : {FormKind::CustomerInformation, FormKind::AutomaticRenewal}) {
        add(kind);
        bool cancelled = false;
        // Capturing locals by reference works because run returns only after the dialog has ended.
        QTimer::singleShot(0, [&] { cancelled = registry.cancelOpenForm(); });
        EXPECT_FALSE(registry.run({kind, {}}).accepted);
        EXPECT_TRUE(cancelled);
    }
    EXPECT_FALSE(registry.cancelOpenForm());
}

}  // namespace
