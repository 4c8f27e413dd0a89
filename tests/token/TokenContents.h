#pragma once

#include "token/TokenContext.h"
#include "token/TokenObjects.h"

#include <QByteArray>
#include <QString>

#include <vector>

// What the inserted token holds, read with the holder's PIN, for tests to compare before and after.
struct TokenContents {
    std::vector<TokenCertificate> certificates;
    std::vector<QByteArray> publicKeys;   // container names
    std::vector<QByteArray> privateKeys;  // container names

    static TokenContents read(const QString& pin) {
        TokenContext context;
        TokenContents found;
        context.openSession();
        context.loginUser(pin.toUtf8());
        TokenObjects::listCertificates(context, found.certificates);
        TokenObjects::listPublicKeys(context, found.publicKeys);
        TokenObjects::listPrivateKeys(context, found.privateKeys);
        return found;
    }
};
