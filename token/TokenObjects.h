#pragma once

#include "token/TokenContext.h"

#include <QByteArray>
#include <QString>

#include <openssl/x509.h>

#include <memory>
#include <vector>

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// One certificate object of the token.
struct TokenCertificate {
    X509Ptr certificate;
    QString commonName;        // value of 2.5.4.3 in the subject, empty when there is none
    QByteArray containerName;  // key container the certificate belongs to
};

// Result codes of the token object operations.
namespace TokenObjectResult {
constexpr int Ok = 0;
constexpr int NoCertificate = 25;
constexpr int NoPublicKey = 26;
constexpr int NoPrivateKey = 27;
}  // namespace TokenObjectResult

// At most this many objects of one class are listed.
constexpr int kMaxTokenObjects = 20;

// Objects stored on the token, reached through a context with an open session. Certificates and
// keys are tied together by their container name, never by CKA_ID.
namespace TokenObjects {

// Fills out (emptied first) with the certificates among the first 20 certificate objects; an
// object whose value is not a certificate is skipped. 0 when one was listed, else 25.
int listCertificates(TokenContext& context, std::vector<TokenCertificate>& out);
// Container names of up to 20 public keys; 0 when at least one was read, else 26.
int listPublicKeys(TokenContext& context, std::vector<QByteArray>& containerNames);
// Container names of up to 20 private keys; 0 when at least one was read, else 27.
int listPrivateKeys(TokenContext& context, std::vector<QByteArray>& containerNames);

// Destroy the first object of their class whose container name is the given one (compared
// exactly). deleteCertificate always answers 0; the key deletions answer 0 when at least one key
// was read, else 26 or 27. None of them says whether anything was destroyed.
int deleteCertificate(const QByteArray& containerName, TokenContext& context);
int deletePublicKey(const QByteArray& containerName, TokenContext& context);
int deletePrivateKey(const QByteArray& containerName, TokenContext& context);

}  // namespace TokenObjects
