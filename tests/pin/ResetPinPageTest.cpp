// The reset-PIN page offscreen on the simulated token.
#include "pin/CResetPin.h"

#include "tests/pages/QtApplication.h"
#include "tests/settings/SettingsTestSupport.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/token/SimulatedToken.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

QString textName(TextId id) {
    return QStringLiteral("T%1").arg(int(id));
}

template <typename T>
T* child(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

class ResetPinPage : public WithQtApplication, public ::testing::Test {
protected:
    void SetUp() override {
        token.create(QStringLiteral("SN0042"), QStringLiteral("11112222"),
                     QStringLiteral("87654321"));
        token.insert(QStringLiteral("SN0042"));
        // The key is plain text in the testbed's settings file and its UTF-8 bytes are used as
        // they are. TM_SOURCE_DIR must be set: QSettings reports a missing file merely as an empty
        // value.
        const QByteArray key = QSettings(qEnvironmentVariable("TM_SOURCE_DIR") +
                                             QStringLiteral("/testbed/secrets.ini"),
                                         QSettings::IniFormat)
                                   .value(QStringLiteral("keys/tripleDesKey"))
                                   .toString()
                                   .toUtf8();
        auto* layout = new QVBoxLayout(&window);
        page = new CResetPin(dialogs, textName, {key, "12345678"}, &window);
        layout->addWidget(page);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Declared first, so the temporary home is in place before the page is built and is removed
    // after the page is gone.
    SettingsTestSupport::TemporaryHome home;
    SimulatedToken token;
    ScriptedDialogs dialogs;
    QWidget window;
    CResetPin* page = nullptr;
};

TEST_F(ResetPinPage, ShowsTheSerialMakesANumberAndTakesACodeWithoutEnterOrEscapeDoingAnything) {
    EXPECT_EQ(child<QLineEdit>(*page, "serialNumber")->text(), QStringLiteral("SN0042"));
    auto* code = child<QPlainTextEdit>(*page, "unlockCode");
    auto* unlock = child<QPushButton>(*page, "unlockButton");
    EXPECT_FALSE(unlock->isEnabled());

    QTest::mouseClick(child<QPushButton>(*page, "makeButton"), Qt::LeftButton);
    EXPECT_FALSE(child<QLineEdit>(*page, "randomNumber")->text().isEmpty());
    // Making a number shows one message. The count is the base for the check further down that the
    // keys cause no second one.
    ASSERT_EQ(dialogs.messages().size(), 1);

    code->setFocus();
    QTest::keyClicks(code, QStringLiteral("abc"));
    EXPECT_TRUE(unlock->isEnabled());
    // Return would normally add a line break to a plain-text edit, and on a page it could press a
    // button. The unchanged "abc" rules out the first; the message count still at 1 and the
    // visible window show that neither key started or closed anything.
    QTest::keyClick(code, Qt::Key_Return);
    QTest::keyClick(code, Qt::Key_Escape);
    QTest::keyClick(page, Qt::Key_Return);
    EXPECT_EQ(code->toPlainText(), QStringLiteral("abc"));
    EXPECT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(window.isVisible());

    code->clear();
    // The button follows the edit in both directions: enabled by the typed text, disabled again
    // once it is empty.
    EXPECT_FALSE(unlock->isEnabled());
    QTest::keyClicks(code, QStringLiteral("abc"));
    // Leaving the page takes the code, which carries the SO PIN, with it.
    page->hide();
    EXPECT_TRUE(code->toPlainText().isEmpty());
}

}  // namespace
