#pragma once

#include "crypto/OpenSslHandles.h"
#include "token/TokenContext.h"

#include <QByteArray>
#include <QString>

#include <vector>

// One certificate object of the token.
struct TokenCertificate {
    X509Ptr certificate;
    QString commonName;        // value of 2.5.4.3 in the subject, empty when there is none
    QByteArray containerName;  // key container the certificate belongs to
};

// Result of the listings and deletions.
enum class TokenObjectResult : int {
    Ok = 0,
    NoCertificate = 25,
    NoPublicKey = 26,
    NoPrivateKey = 27,
};

// Result of the certificate installation.
enum class InstallResult : int {
    Installed = 0,
    NotACertificate = 1,  // from text also: no key on the token accepted it
    CannotOpen = 2,
    SearchFailed = 3,  // C_FindObjectsInit failed
    FindFailed = 4,    // C_FindObjects failed
    NoKeyAccepted = 5,
};

// At most this many objects of one class are listed.
constexpr int kMaxTokenObjects = 20;
// A certificate to install holds at most this many bytes, and a certificate file is read up to
// this many.
constexpr int kMaxCertificateBytes = 6144;

// Objects stored on the token, reached through a context with an open session. Certificates and
// keys are tied together by their container name, never by CKA_ID.
namespace TokenObjects {

// Fills out (emptied first) with the certificates among the first 20 certificate objects; an
// object whose value is not a certificate is skipped. Ok when one was listed.
TokenObjectResult listCertificates(TokenContext& context, std::vector<TokenCertificate>& out);
// Container names of up to 20 public keys; Ok when at least one was read.
TokenObjectResult listPublicKeys(TokenContext& context, std::vector<QByteArray>& containerNames);
// Container names of up to 20 private keys; Ok when at least one was read.
TokenObjectResult listPrivateKeys(TokenContext& context, std::vector<QByteArray>& containerNames);

// Destroy the first object of their class whose container name is the given one (compared
// exactly). deleteCertificate always answers Ok; the key deletions answer Ok when at least one
// key was read. None of them says whether anything was destroyed.
TokenObjectResult deleteCertificate(const QByteArray& containerName, TokenContext& context);
TokenObjectResult deletePublicKey(const QByteArray& containerName, TokenContext& context);
TokenObjectResult deletePrivateKey(const QByteArray& containerName, TokenContext& context);

// Installs a certificate given as PEM or bare Base64 (line breaks anywhere) with the key pair on
// the token that it belongs to.
InstallResult installCertificateText(TokenContext& context, const QString& certificateText);
// As installCertificateText for a ".cer" file (any case) holding PEM or DER.
InstallResult installCertificateFile(const QString& path, TokenContext& context);

// Removes a certificate that another one replaced: the first certificate object with the serial
// number (hexadecimal, compared without regard to case) goes, and the key pair of its container
// only when no other certificate on the token is in that container. One operation, so a key pair
// that the new certificate shares survives. Ok when a certificate was removed, else
// NoCertificate.
TokenObjectResult removeCertificateBySerial(const QString& serialNumber, TokenContext& context);

// The serial number as the rest of the program writes it: the bytes of the DER INTEGER's
// content (a leading zero byte included), most significant first, in upper-case hexadecimal.
QString serialNumberText(const X509* certificate);

// A validity time as the authority's customers read it: "dd-MM-yyyy HH:mm:ss+07:00", given in
// their zone whatever zone this machine is set to. Empty for a time that cannot be read.
QString validityText(const ASN1_TIME* time);

// The parsers of the install operations, without the token: the certificate in a text as
// installCertificateText reads it, or in the first bytes of a file. Null when there is none.
X509Ptr certificateFromText(const QString& certificateText);
X509Ptr certificateFromFileBytes(const QByteArray& bytes);

}  // namespace TokenObjects
