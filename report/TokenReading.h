#pragma once

#include "pages/CertificateListing.h"
#include "token/TokenContext.h"

#include <QString>

#include <stop_token>
#include <vector>

// What the command-line tool and the diagnostics report read from the token module and the
// token without a login, the same way for both.

struct ReaderInfo {
    CK_SLOT_ID slot = 0;
    QString description;
    bool tokenPresent = false;
};

struct ModuleInfo {
    QString path;  // the file the loader took the module from
    QString manufacturer;
    QString description;
    QString version;
    QString cryptokiVersion;
    std::vector<ReaderInfo> readers;
};

// The bound module's own description and every reader it lists; what cannot be read stays empty.
ModuleInfo readModuleInfo(TokenContext& context);

// The revocation check of every certificate still within its validity (state Checking), all at
// once as the certificates page runs them, against the installation's authorities (none without
// an installation); the answers replace the states.
void checkCertificateStates(const std::vector<TokenCertificate>& certificates,
                            std::vector<CertificateState>& states, const std::stop_token& stop);

// The state as the tool and the report write it.
QString certificateStateText(CertificateState state);
