// The proxy text from the environment, read the way the service client always has.
#include "platform/Proxy.h"

#include <gtest/gtest.h>

namespace {

struct ProxyCase {
    const char* text;
    const char* host;
    int port;
};

TEST(ProxyTest, TextIsSplitAtTheFirstColonAfterTheSchemesAreRemoved) {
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
    };
    for (const ProxyCase& c : cases) {
        const ProxySetting proxy = Proxy::parse(QString::fromLatin1(c.text));
        EXPECT_EQ(proxy.host, QString::fromLatin1(c.host)) << c.text;
        EXPECT_EQ(proxy.port, c.port) << c.text;
        EXPECT_EQ(proxy.isSet(), c.host[0] != '\0') << c.text;
    }
}

TEST(ProxyTest, EnvironmentIsReadInItsUsualOrderOnEveryCall) {
    const char* names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names) {
        qunsetenv(name);
    }
    EXPECT_FALSE(Proxy::fromEnvironment().isSet());

    qputenv("ALL_PROXY", "http://all-upper:1");
    EXPECT_EQ(Proxy::fromEnvironment(), (ProxySetting{QStringLiteral("all-upper"), 1}));
    qputenv("all_proxy", "all-lower:2");
    EXPECT_EQ(Proxy::fromEnvironment(), (ProxySetting{QStringLiteral("all-lower"), 2}));
    qputenv("HTTPS_PROXY", "https-upper:3");
    EXPECT_EQ(Proxy::fromEnvironment(), (ProxySetting{QStringLiteral("https-upper"), 3}));
    qputenv("https_proxy", "https-lower:4");
    EXPECT_EQ(Proxy::fromEnvironment(), (ProxySetting{QStringLiteral("https-lower"), 4}));
    // The first one set wins even when its text means no proxy.
    qputenv("https_proxy", "no-colon-here");
    EXPECT_FALSE(Proxy::fromEnvironment().isSet());

    for (const char* name : names) {
        qunsetenv(name);
    }
}

}  // namespace
