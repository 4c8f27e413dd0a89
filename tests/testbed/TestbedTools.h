#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <openssl/x509.h>

#include <memory>

// How a program run by a test ended: exit code -1 when it did not start, crashed or ran past its
// time limit.
struct ProgramRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ProgramRun runProgram(const QString& program, const QStringList& arguments, int timeoutMs = 120000);

// A script of testbed/ca in the source tree.
QString testbedCaScript(const QString& name);

// Runs the build's tokensim on the store; true when it succeeded.
bool runTokensim(const QString& store, const QStringList& arguments);

// The test PKI that the tests of one build tree share, made on first use. Its directory is named
// after the contents of the scripts that make it, so a changed script never meets a PKI made by
// the old one. Empty when make-pki fails.
QString sharedTestPki();

struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using CertificatePtr = std::unique_ptr<X509, CertificateFree>;

// The first certificate of a PEM file; null when there is none.
CertificatePtr readCertificateFile(const QString& path);

// Issues a holder certificate with a new key from the PKI's intermediate CA, naming the given
// OCSP responder addresses, into `workDir`; revoked at once when asked. The certificate file's
// path, empty on failure.
QString issueHolderCertificate(const QString& pki, const QString& workDir,
                               const QStringList& ocspUrls, bool revoked = false);

// Every secret of the testbed, taken from its own files so that one added there is covered too:
// the values of testbed/secrets.ini's [keys]; the PINs and authentication codes of the reference
// service's demo scenario; each value of installDir/deployment.ini that does not name a file of
// the install; and, of every private key (*.key) in keyDirs, the base64 lines of its PEM body.
// Values shorter than 6 characters are left out, since they would match by chance.
QStringList testbedSecrets(const QString& installDir, const QStringList& keyDirs);
