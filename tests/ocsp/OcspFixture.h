#pragma once

#include "tests/testbed/TestbedTools.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

// The shared test PKI, its issuing CA as the issuer of every holder certificate, and a place for
// the holder certificates of one test.
class OcspFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki_ = new QString(sharedTestPki()); }
    static void TearDownTestSuite() { delete pki_; }
    void SetUp() override {
        ASSERT_FALSE(pki_->isEmpty()) << "make-pki failed";
        ASSERT_TRUE(temp_.isValid());
        issuer_ = readCertificateFile(pkiFile("intermediate-ca.pem"));
        ASSERT_TRUE(issuer_);
    }

    static QString pki() { return *pki_; }
    static QString pkiFile(const QString& name) { return *pki_ + QLatin1Char('/') + name; }
    static QString pkiFile(const char* name) { return pkiFile(QLatin1String(name)); }
    X509* issuer() const { return issuer_.get(); }
    QString tempDir() const { return temp_.path(); }

    CertificatePtr issueHolder(const QStringList& ocspUrls, bool revoked = false) const {
        const QString file = issueHolderCertificate(*pki_, temp_.path(), ocspUrls, revoked);
        return file.isEmpty() ? nullptr : readCertificateFile(file);
    }

    // A certificate of the issuing CA that its database does not know: responders call it
    // "unknown".
    CertificatePtr issueUnrecorded(const QStringList& ocspUrls) const;

private:
    static QString* pki_;
    QTemporaryDir temp_;
    CertificatePtr issuer_;
};
