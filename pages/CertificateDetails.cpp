/*
 * Turns a certificate and its known issuers into the strings the viewer shows, using OpenSSL for
 * digests, extension printing and PEM. certificateDetails collects everything in one pass and
 * hands back plain Qt values, so the result does not depend on the certificate's lifetime. A text
 * that cannot be produced is left empty and does not stop the others.
 */
#include "pages/CertificateDetails.h"

#include "crypto/X500Name.h"
#include "token/TokenObjects.h"

#include <openssl/pem.h>

namespace {

// X509_digest hashes the DER encoding. Bytes 0x0A 0xFF come out as "0A:FF"; a failed digest gives
// an empty string.
QString fingerprint(const X509* certificate, const EVP_MD* digest) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, digest, bytes, &length) != 1) {
        return {};
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), int(length)).toHex(':').toUpper());
}

// An extension's value as OpenSSL prints it; its bytes in hexadecimal when it has no printer.
QString extensionValue(X509_EXTENSION* extension) {
    const BioPtr out(BIO_new(BIO_s_mem()));
    if (!out) {
        return {};
    }
    if (X509V3_EXT_print(out.get(), extension, 0, 0) != 1) {
        (void)BIO_reset(out.get());
        // The fallback takes the raw octets of the value, not what the printer wrote: 0x30 0x03
        // becomes "30 03".
        const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                       ASN1_STRING_length(data))
                .toHex(' ')
                .toUpper());
    }
    char* text = nullptr;
    // The pointer leads into the BIO's own buffer, which is not null-terminated and goes away with
    // out, so the text is copied by its length before returning.
    const long length = BIO_get_mem_data(out.get(), &text);
    return QString::fromUtf8(text, int(length)).trimmed();
}

// An object identifier OpenSSL knows gives its long name, any other its dotted number; the final 1
// in OBJ_obj2txt forces the numeric form.
QString extensionName(const X509_EXTENSION* extension) {
    const ASN1_OBJECT* object = X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(extension));
    const int nid = OBJ_obj2nid(object);
    if (nid != NID_undef) {
        return QString::fromLatin1(OBJ_nid2ln(nid));
    }
    char dotted[128];
    OBJ_obj2txt(dotted, sizeof dotted, object, 1);
    return QString::fromLatin1(dotted);
}

}  // namespace

// Empty when the buffer cannot be created or the writing fails.
QByteArray certificatePem(const X509* certificate) {
    const BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), const_cast<X509*>(certificate)) != 1) {
        return {};
    }
    char* text = nullptr;
    const long length = BIO_get_mem_data(out.get(), &text);
    return QByteArray(text, int(length));
}

// A null certificate gives details with every field empty. The handles in chain must each hold a
// certificate, and their order is kept.
CertificateDetails certificateDetails(const X509* certificate, const std::vector<X509Ptr>& chain) {
    CertificateDetails details;
    if (certificate == nullptr) {
        return details;
    }
    details.subject = X500Name::toText(X509_get_subject_name(certificate));
    details.issuer = X500Name::toText(X509_get_issuer_name(certificate));
    details.validFrom = TokenObjects::validityText(X509_get0_notBefore(certificate));
    details.validTo = TokenObjects::validityText(X509_get0_notAfter(certificate));
    details.serialNumber = TokenObjects::serialNumberText(certificate);
    details.sha1 = fingerprint(certificate, EVP_sha1());
    details.sha256 = fingerprint(certificate, EVP_sha256());
    for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
        X509_EXTENSION* extension = X509_get_ext(certificate, i);
        QString name = extensionName(extension);
        if (X509_EXTENSION_get_critical(extension) == 1) {
            name += QStringLiteral(" (critical)");
        }
        const QString value = extensionValue(extension);
        // Compared by identifier, since name is display text and may already carry the critical
        // mark.
        if (OBJ_obj2nid(X509_EXTENSION_get_object(extension)) == NID_key_usage) {
            details.keyUsage = value;
        }
        details.extensions.emplace_back(name, value);
    }
    for (const X509Ptr& link : chain) {
        details.chain << X500Name::toText(X509_get_subject_name(link.get()));
    }
    details.pem = certificatePem(certificate);
    return details;
}
