// Which texts pass as a service or download address.
#include "platform/HttpsAddress.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

TEST(HttpsAddressTest, OnlyAPlainHttpsUrlIsValid) {
    struct Case {
        QString text;
        bool valid;
    };
    const Case cases[] = {
        {QStringLiteral("https://tms.example.vn/TokenService/TokenWS"), true},
        {QStringLiteral("HTTPS://tms.example.vn:8443/TokenService/TokenWS"), true},
        {QStringLiteral("https://127.0.0.1:1/"), true},
        {QStringLiteral("https://[::1]:65535/a%20b/c;v=1"), true},
        {QStringLiteral("https://download.example.vn"), true},
        {QStringLiteral("http://tms.example.vn/TokenService/TokenWS"), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("https://tms.example.vn/TokenService/TokenWS\r\nX-Injected: 1"), false},
        {QStringLiteral("https://tms.example.vn/Token Service"), false},
        {QStringLiteral("https://tms.example.vn/\tTokenWS"), false},
        {QStringLiteral("https://tms.example.vn/TokenWS?wsdl"), false},
        {QStringLiteral("https://tms.example.vn/TokenWS#top"), false},
        {QStringLiteral("https://user:secret@tms.example.vn/"), false},
        {QStringLiteral("https://tms.example.vn:0/"), false},
        {QStringLiteral("https://tms.example.vn:65536/"), false},
        {QStringLiteral("https://tms.example.vn:/"), false},
        {QStringLiteral("https://tms.example.vn:443x/"), false},
        {QStringLiteral("https://tms..example.vn/"), false},
        {QStringLiteral("https://-tms.example.vn/"), false},
        {QStringLiteral("https://tms_example.vn/"), false},
        {QStringLiteral("https://tmś.example.vn/"), false},
        {QStringLiteral("https://[::1/"), false},
        {QStringLiteral("https://[not:an:address]/"), false},
        {QStringLiteral("https:///TokenWS"), false},
        {QStringLiteral("https://tms.example.vn/a%2"), false},
        {QStringLiteral(" https://tms.example.vn/"), false},
        {QString(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpsAddress::isValid(c.text), c.valid) << c.text.toStdString();
    }
}

}  // namespace
