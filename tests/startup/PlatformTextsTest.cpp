// Qt's standard buttons in the installation's language.
#include "settings/PlatformTexts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Each test is a process of its own: the texts are installed once per process.
void expectButtons(const char* languageId, const QString& yes, const QString& no, const QString& ok,
                   const QString& cancel) {
    QTemporaryDir dir;
    const QString product = dir.filePath(QStringLiteral("product.ini"));
    QFile file(product);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("[General]\nInstallLanguageId=") + languageId + "\n");
    // Closing flushes the buffered lines, so the settings are complete on disk before anything
    // reads them.
    file.close();
    ::setenv("NORVANE_TM_SETTINGS", QFile::encodeName(product).constData(), 1);
    // QApplication keeps references to argc and argv, so these locals are declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "platform_texts_test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    // Comes after the application exists and before the box is built, so the buttons are created
    // with the installed texts.
    PlatformTexts::install();
    // The box is never shown; creating it with the four standard buttons is enough to read their
    // labels.
    QMessageBox box(QMessageBox::Question, QStringLiteral("caption"), QStringLiteral("text"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), yes);
    EXPECT_EQ(box.button(QMessageBox::No)->text(), no);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), ok);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), cancel);
    ::unsetenv("NORVANE_TM_SETTINGS");
}

// The ampersands mark the keyboard shortcut and are part of the text that button()->text()
// returns.
TEST(PlatformTexts, StandardButtonsAreVietnameseUnderTheVietnameseInstallation) {
    expectButtons("1066", QStringLiteral("&Có"), QStringLiteral("&Không"), QStringLiteral("Đồng ý"),
                  QStringLiteral("Hủy bỏ"));
}

// Guards the opposite case: install() must leave Qt's own labels unchanged when the language is
// 1033.
TEST(PlatformTexts, StandardButtonsStayEnglishUnderTheEnglishInstallation) {
    expectButtons("1033", QStringLiteral("&Yes"), QStringLiteral("&No"), QStringLiteral("OK"),
                  QStringLiteral("Cancel"));
}

}  // namespace
