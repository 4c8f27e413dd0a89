#pragma once

#include "testbed/token-module/store/ObjectRecord.h"

#include <string>
#include <vector>

namespace simtoken {

struct ImportRequest {
    std::string certificateFile;
    std::string keyFile;  // empty: the certificate alone
    std::string container;
    std::string label;  // empty: the certificate subject's common name
    Bytes id;           // empty: SHA-1 of the modulus
};

// The token objects for a certificate and, when given, its key pair: the certificate, the RSA
// public key and the RSA private key, all carrying the container name. Files are PEM or DER;
// a key must be unencrypted and belong to the certificate.
bool makeImportObjects(const ImportRequest& request, std::vector<ObjectRecord>& objects,
                       std::string& error);

}  // namespace simtoken
