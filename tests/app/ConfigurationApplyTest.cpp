#include "app/ConfigurationApply.h"
#include "tests/support/PlainWindowState.h"

#include <gtest/gtest.h>

namespace {

TEST(ApplyConfiguration, WritesEveryKeyAndShowsTheHomePageAddress) {
    PlainWindowState window;
    const int sync =
        applyConfiguration(QStringLiteral("ID04=Ticker\r\nID05=https://news.example/\r\nID06=1\r\n"
                                          "ID07=https://ws.example/TokenService/TokenWS\r\n"
                                          "ID08=https://updates.example/download/tokenV1/\r\n"
                                          "ID09=https://home.example/\r\n"),
                           window);
    EXPECT_EQ(sync, 1);
    const WindowStateData state = window.snapshot();
    EXPECT_EQ(state.tickerText, QStringLiteral("Ticker"));
    EXPECT_EQ(state.tickerAddress, QStringLiteral("https://news.example/"));
    EXPECT_EQ(state.serviceUrl, QByteArray("https://ws.example/TokenService/TokenWS"));
    EXPECT_EQ(state.downloadBase, QStringLiteral("https://updates.example/download/tokenV1/"));
    EXPECT_EQ(state.aboutUrl, QStringLiteral("https://home.example/"));
    EXPECT_EQ(window.operations(), QStringList{QStringLiteral("showAboutUrl")});
}

TEST(ApplyConfiguration, AbsentKeysLeaveTheWindowAlone) {
    PlainWindowState window;
    window.update([](WindowStateData& s) {
        s.tickerText = QStringLiteral("old text");
        s.tickerAddress = QStringLiteral("old address");
        s.serviceUrl = "https://old/TokenService/TokenWS";
        s.downloadBase = QStringLiteral("https://old/download/tokenV1/");
        s.aboutUrl = QStringLiteral("https://old/");
        s.serviceFeatures = true;
    });
    const WindowStateData before = window.snapshot();

    EXPECT_EQ(applyConfiguration(QStringLiteral("ID06=0\nID99=unknown\n"), window), 0);

    const WindowStateData after = window.snapshot();
    EXPECT_EQ(after.tickerText, before.tickerText);
    EXPECT_EQ(after.tickerAddress, before.tickerAddress);
    EXPECT_EQ(after.serviceUrl, before.serviceUrl);
    EXPECT_EQ(after.downloadBase, before.downloadBase);
    EXPECT_EQ(after.aboutUrl, before.aboutUrl);
    // Turning the service features off is the insertion sequence's decision, on the result.
    EXPECT_TRUE(after.serviceFeatures);
    EXPECT_TRUE(window.operations().isEmpty());
}

TEST(ApplyConfiguration, EmptyValuesAreAppliedAsEmptyText) {
    PlainWindowState window;
    window.update([](WindowStateData& s) {
        s.tickerText = QStringLiteral("old text");
        s.aboutUrl = QStringLiteral("https://old/");
    });
    applyConfiguration(QStringLiteral("ID04=\nID09=  \n"), window);
    EXPECT_TRUE(window.snapshot().tickerText.isEmpty());
    EXPECT_TRUE(window.snapshot().aboutUrl.isEmpty());
    EXPECT_EQ(window.operations(), QStringList{QStringLiteral("showAboutUrl")});
}

// The addresses that carry PINs and updates are taken only as plain https addresses; the window
// keeps the ones it had.
TEST(ApplyConfiguration, UnsafeServiceAndDownloadAddressesAreNotTaken) {
    const char* refused[] = {
        "https://ws.example/TokenService/TokenWS\rX-Injected: yes",
        "http://ws.example/TokenService/TokenWS",
        "https://user:secret@ws.example/TokenService/TokenWS",
        "https://ws.example/Token Service",
        "file:///etc/passwd",
    };
    for (const char* address : refused) {
        PlainWindowState window;
        window.update([](WindowStateData& s) {
            s.serviceUrl = "https://old/TokenService/TokenWS";
            s.downloadBase = QStringLiteral("https://old/download/tokenV1/");
        });
        const QString value = QString::fromUtf8(address);
        applyConfiguration(QStringLiteral("ID07=") + value + QStringLiteral("\nID08=") + value +
                               QStringLiteral("\n"),
                           window);
        EXPECT_EQ(window.snapshot().serviceUrl, QByteArray("https://old/TokenService/TokenWS"))
            << address;
        EXPECT_EQ(window.snapshot().downloadBase, QStringLiteral("https://old/download/tokenV1/"))
            << address;
    }
}

}  // namespace
