// The proxy text from the environment.
#include "platform/Proxy.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct ProxyCase {
    const char* text;
    const char* host;
    int port;
    const char* user = "";
    const char* password = "";
};

TEST(ProxyTest, TextIsSplitIntoCredentialsHostAndPort) {
    const ProxyCase cases[] = {
        {"proxy.example.vn:3128", "proxy.example.vn", 3128},
        {"http://proxy.example.vn:3128", "proxy.example.vn", 3128},
        {"https://proxy.example.vn:3128/", "proxy.example.vn", 3128},
        {"http://10.0.0.1:8080http://", "10.0.0.1", 8080},
        {"proxy.example.vn:", "proxy.example.vn", 0},
        {"proxy.example.vn:abc", "proxy.example.vn", 0},
        {"proxy.example.vn:99999", "proxy.example.vn", 0},
        {"proxy.example.vn", "", 0},
        {"http://proxy.example.vn", "", 0},
        {":8080", "", 0},
        {"", "", 0},
        {"http://tm:secret@proxy.example.vn:3128", "proxy.example.vn", 3128, "tm", "secret"},
        {"HTTPS://tm%40corp:p%3Ass@proxy.example.vn:3128/", "proxy.example.vn", 3128, "tm@corp",
         "p:ss"},
        {"http://tm@proxy.example.vn:3128", "proxy.example.vn", 3128, "tm"},
        {"socks5://proxy.example.vn:1080", "", 0},
        {"socks5h://tm:secret@proxy.example.vn:1080", "", 0},
        {"ftp://proxy.example.vn:21", "", 0},
    };
    for (const ProxyCase& c : cases) {
        const ProxySetting proxy = Proxy::parse(QString::fromLatin1(c.text));
        EXPECT_EQ(proxy.host.toStdString(), c.host) << c.text;
        EXPECT_EQ(proxy.port, c.port) << c.text;
        EXPECT_EQ(proxy.user.toStdString(), c.user) << c.text;
        EXPECT_EQ(proxy.password.toStdString(), c.password) << c.text;
        EXPECT_EQ(proxy.isSet(), c.host[0] != '\0') << c.text;
    }
}

TEST(ProxyTest, EnvironmentIsReadInItsUsualOrderOnEveryCall) {
    const char* names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names) {
        qunsetenv(name);
    }
    EXPECT_FALSE(Proxy::fromEnvironment().isSet());

    const auto hostAndPort = [] {
        const ProxySetting proxy = Proxy::fromEnvironment();
        return proxy.host + QLatin1Char(':') + QString::number(proxy.port);
    };
    qputenv("ALL_PROXY", "http://all-upper:1");
    EXPECT_EQ(hostAndPort(), QStringLiteral("all-upper:1"));
    qputenv("all_proxy", "all-lower:2");
    EXPECT_EQ(hostAndPort(), QStringLiteral("all-lower:2"));
    qputenv("HTTPS_PROXY", "https-upper:3");
    EXPECT_EQ(hostAndPort(), QStringLiteral("https-upper:3"));
    qputenv("https_proxy", "https-lower:4");
    EXPECT_EQ(hostAndPort(), QStringLiteral("https-lower:4"));
    // The first one set wins even when its text means no proxy.
    qputenv("https_proxy", "no-colon-here");
    EXPECT_FALSE(Proxy::fromEnvironment().isSet());

    for (const char* name : names) {
        qunsetenv(name);
    }
}

TEST(ProxyTest, ProxyOfAnotherKindIsIgnoredWithOneLineThatKeepsItsSecrets) {
    qputenv("https_proxy", "socks5://tm:hunter2@socks.example.vn:1080");
    ::testing::internal::CaptureStderr();

    const ProxySetting proxy = Proxy::fromEnvironment();

    const std::string logged = ::testing::internal::GetCapturedStderr();
    qunsetenv("https_proxy");
    EXPECT_FALSE(proxy.isSet());
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find("socks5"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("hunter2"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("tm:"), std::string::npos) << logged;
}

}  // namespace
