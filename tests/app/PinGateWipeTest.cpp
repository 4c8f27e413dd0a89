#include "app/PinGate.h"
#include "tests/app/FakeTexts.h"
#include "tests/support/FreedMemory.h"
#include "tests/support/PlainWindowState.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/token/SimulatedToken.h"
#include "token/TokenContext.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A PIN the token refuses by its length, so only the gate handles it and the module never sees
// it: every copy that was freed unwiped on the way is the gate's own.
TEST(PinGateWipe, NoCopyOfThePinIsFreedUnwiped) {
    if (!FreedMemory::available()) {
        GTEST_SKIP() << "free() belongs to the sanitizer in this build";
    }
    SimulatedToken token;
    token.create(QStringLiteral("WIPE0001"), QStringLiteral("12345678"), QStringLiteral("87654321"),
                 3,
                 {QStringLiteral("--min-pin"), QStringLiteral("6"), QStringLiteral("--max-pin"),
                  QStringLiteral("10")});
    token.insert(QStringLiteral("WIPE0001"));
    TokenContext context;
    ASSERT_EQ(context.openSession(), OpenSessionResult::Open);

    const QString typed = QStringLiteral("31415926535897");  // 14 characters, over the maximum
    auto secret = std::make_shared<Secret>(typed.toUtf8());
    ScriptedDialogs dialogs;
    dialogs.setFormHandler([secret](const FormRequest&) {
        FormResult result;
        result.accepted = true;
        result.secret = std::move(*secret);
        return result;
    });
    PlainWindowState window;
    const PinGate gate(dialogs, fakeText);

    FreedMemory::watchFor(typed);
    const bool passed = gate.pass(context, window);
    const bool leaked = FreedMemory::stopAndReport();
    EXPECT_FALSE(passed);
    EXPECT_FALSE(leaked);
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages()[0].text, QStringLiteral("T51 6..10"));
}

}  // namespace
