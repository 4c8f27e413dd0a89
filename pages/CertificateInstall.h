#pragma once

#include "settings/TextSource.h"

#include <QString>

#include <functional>

class Dialogs;
class TokenContext;

// Installs a certificate file that the holder chose onto the token, next to its key pair, once
// the holder confirms. A refusal of any kind (not a certificate, no key of the token takes it)
// installs nothing and says so; after an installation, relist runs before the holder is told.
// True when the certificate was installed.
bool installCertificateFromFile(TokenContext& context, const QString& path, Dialogs& dialogs,
                                const TextSource& texts, const std::function<void()>& relist);
