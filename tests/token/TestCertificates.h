#pragma once

#include "crypto/OpenSslHandles.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <string>

// A throw-away issuing authority made in the test process: it signs certificates for any public
// key, so tests can make certificates for key pairs that live on the simulated token.
class TestAuthority {
public:
    TestAuthority() : key_(EVP_RSA_gen(2048)) {}

    // A comment extension of the given length makes the certificate as large as a test needs.
    X509Ptr issue(EVP_PKEY* subjectKey, long serial, const QString& commonName,
                  int commentLength = 0) const {
        X509Ptr certificate(X509_new());
        X509_set_version(certificate.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600L * 24 * 365);
        X509_NAME* subject = X509_get_subject_name(certificate.get());
        X509_NAME_add_entry_by_txt(
            subject, "CN", MBSTRING_UTF8,
            reinterpret_cast<const unsigned char*>(commonName.toUtf8().constData()), -1, -1, 0);
        X509_NAME* issuer = X509_get_issuer_name(certificate.get());
        X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Test Issuing CA"), -1,
                                   -1, 0);
        X509_set_pubkey(certificate.get(), subjectKey);
        if (commentLength > 0) {
            const std::string comment(size_t(commentLength), 'x');
            X509_EXTENSION* extension =
                X509V3_EXT_conf_nid(nullptr, nullptr, NID_netscape_comment, comment.c_str());
            X509_add_ext(certificate.get(), extension, -1);
            X509_EXTENSION_free(extension);
        }
        X509_sign(certificate.get(), key_.get(), EVP_sha256());
        return certificate;
    }

private:
    EvpPkeyPtr key_;
};

inline QByteArray derOf(X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return bytes;
}

// PEM with CR LF line ends, as files written on the holder's other machines have them.
inline QString pemWithCrLf(X509* certificate) {
    QByteArray body = derOf(certificate).toBase64();
    QString text = QStringLiteral("-----BEGIN CERTIFICATE-----\r\n");
    for (qsizetype at = 0; at < body.size(); at += 64) {
        text += QString::fromLatin1(body.mid(at, 64)) + QStringLiteral("\r\n");
    }
    return text + QStringLiteral("-----END CERTIFICATE-----\r\n");
}

// Runs the openssl command line tool; the test fails when it cannot be run.
struct OpenSslRun {
    int exitCode = -1;
    QString output;
};

inline OpenSslRun runOpenSsl(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    OpenSslRun run;
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "openssl does not start";
        return run;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        ADD_FAILURE() << "openssl does not finish";
        return run;
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}
