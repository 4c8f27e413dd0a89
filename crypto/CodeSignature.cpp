/*
 * Verifies a detached CMS signature over the content of an open descriptor against one configured
 * certificate. The certificate is loaded first, then the signature is parsed and its single signer
 * and digest are checked, so a mismatch there is reported before the content is read at all. After
 * that OpenSSL pulls the content through a custom BIO whose state, PreadSource, lives on the stack
 * of verify. That state also carries a read error back, since the BIO itself can report only that
 * no more bytes came. An empty string means success throughout.
 */
#include "crypto/CodeSignature.h"

#include "crypto/OpenSslHandles.h"
#include "platform/RegularFile.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using CmsPtr = OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;

// A certificate file is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxCertificateFileBytes = 1 << 20;

// The content as OpenSSL reads it: pread from a descriptor at a position of our own, so the
// descriptor's file offset never moves.
struct PreadSource {
    int fd = -1;
    // Advanced by preadRead after each successful read; it starts at 0 whatever the descriptor's
    // own position is.
    off_t offset = 0;
    int error = 0;  // errno of a failed read; 0 while every read worked
};

// Read callback of the BIO: 1 with the byte count when bytes arrived, 0 at the end of the file and
// on failure. An interrupted call is repeated, as it says nothing about the file.
int preadRead(BIO* bio, char* buffer, size_t size, size_t* readBytes) {
    auto* source = static_cast<PreadSource*>(BIO_get_data(bio));
    for (;;) {
        const ssize_t got = ::pread(source->fd, buffer, size, source->offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // To OpenSSL this 0 looks like the end of the content, so the errno is kept for verify
            // to tell the two apart.
            source->error = errno;
            return 0;
        }
        source->offset += got;
        *readBytes = size_t(got);
        return got > 0 ? 1 : 0;
    }
}

// There is no buffer, so a flush has nothing to do and succeeds. Other commands get 0, so the BIO
// can't be rewound or asked for its position.
long preadControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int preadCreate(BIO* bio) {
    // With a create callback of its own, the BIO must be marked initialised here; OpenSSL refuses
    // to read from one that isn't.
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* preadMethod() {
    // Built once, on first use, and kept for the life of the process. A failed allocation stays
    // null, which verify checks for.
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pread source");
        if (made != nullptr) {
            BIO_meth_set_read_ex(made, preadRead);
            BIO_meth_set_ctrl(made, preadControl);
            BIO_meth_set_create(made, preadCreate);
        }
        return made;
    }();
    return method;
}

// Accepts PEM or DER. A certificate with no extended key usage passes; one that has the extension
// must list code signing. Null comes with the reason in error.
X509Ptr readPublisherCertificate(const QString& file, QString* error) {
    if (file.isEmpty()) {
        *error = QStringLiteral("no publisher certificate is configured");
        return nullptr;
    }
    QString readError;
    const std::optional<QByteArray> bytes =
        RegularFile::read(AT_FDCWD, file, QStringLiteral("the publisher certificate %1").arg(file),
                          kMaxCertificateFileBytes, {}, &readError);
    if (!bytes) {
        *error = readError;
        return nullptr;
    }
    BioPtr pem(BIO_new_mem_buf(bytes->constData(), int(bytes->size())));
    X509Ptr certificate(pem ? PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate) {
        // d2i_X509 moves the pointer it is given, hence a separate variable rather than the data
        // pointer itself.
        const auto* der = reinterpret_cast<const unsigned char*>(bytes->constData());
        certificate.reset(d2i_X509(nullptr, &der, long(bytes->size())));
    }
    if (!certificate) {
        *error = QStringLiteral("the publisher certificate %1 is not a certificate").arg(file);
        return nullptr;
    }
    // A certificate limited to other uses (a TLS server's, say) was configured by mistake.
    if ((X509_get_extension_flags(certificate.get()) & EXFLAG_XKUSAGE) != 0 &&
        (X509_get_extended_key_usage(certificate.get()) & XKU_CODE_SIGN) == 0) {
        *error = QStringLiteral("the publisher certificate %1 is not for code signing").arg(file);
        return nullptr;
    }
    return certificate;
}

// The signature's one signer, checked against the publisher; null with the reason otherwise.
CMS_SignerInfo* publisherSigner(CMS_ContentInfo* cms, X509* publisher, QString* error) {
    if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
        *error = QStringLiteral("the signature is not CMS signed data");
        return nullptr;
    }
    if (CMS_is_detached(cms) != 1) {
        *error = QStringLiteral("the signature is not a detached signature");
        return nullptr;
    }
    // The list and its signers belong to cms, so the signer returned below is valid only while cms
    // lives and must not be freed.
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    const int count = signers != nullptr ? sk_CMS_SignerInfo_num(signers) : 0;
    if (count != 1) {
        *error = QStringLiteral("the signature has %1 signers; exactly one is expected").arg(count);
        return nullptr;
    }
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
    // This compares the identifier in the signature (issuer and serial number, or key identifier)
    // with the certificate. Proof that the publisher's key made the signature comes later, from
    // CMS_verify.
    if (CMS_SignerInfo_cert_cmp(signer, publisher) != 0) {
        *error = QStringLiteral("the updater is not signed by the publisher");
        return nullptr;
    }
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, nullptr);
    // A missing algorithm becomes NID_undef and is refused with the unlisted digests.
    const int digestNid = digest != nullptr ? OBJ_obj2nid(digest->algorithm) : NID_undef;
    if (digestNid != NID_sha256 && digestNid != NID_sha384 && digestNid != NID_sha512) {
        *error = QStringLiteral("the signature uses a weak or unknown digest (%1)")
                     .arg(QString::fromLatin1(OBJ_nid2sn(digestNid)));
        return nullptr;
    }
    return signer;
}

QString verify(int fd, const QByteArray& signatureDer, const QString& publisherFile) {
    QString error;
    const X509Ptr publisher = readPublisherCertificate(publisherFile, &error);
    if (!publisher) {
        return error;
    }
    if (signatureDer.isEmpty()) {
        return QStringLiteral("the signature is empty");
    }
    const auto* der = reinterpret_cast<const unsigned char*>(signatureDer.constData());
    const unsigned char* end = der + signatureDer.size();
    const CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &der, long(signatureDer.size())));
    // The parser leaves der just behind the structure, so der != end means trailing bytes, which
    // are refused too.
    if (!cms || der != end) {
        return QStringLiteral("the signature is not a CMS signature in DER");
    }
    if (publisherSigner(cms.get(), publisher.get(), &error) == nullptr) {
        return error;
    }

    // This owner frees the stack alone, not its elements, so pushing the certificate leaves
    // publisher its one owner.
    const CertificateStackPtr signerCertificates(sk_X509_new_null());
    // Declared before content because the BIO keeps a plain pointer to it; it has to outlive the
    // BIO.
    PreadSource source{fd};
    const BIO_METHOD* method = preadMethod();
    BioPtr content(method != nullptr ? BIO_new(method) : nullptr);
    if (!signerCertificates || !sk_X509_push(signerCertificates.get(), publisher.get()) ||
        !content) {
        return QStringLiteral("out of memory while checking the signature");
    }
    BIO_set_data(content.get(), &source);
    // The signer is looked up among signerCertificates alone (never among the certificates the
    // signature carries), and the publisher certificate is trusted as it is: no chain is built.
    const unsigned int flags = CMS_BINARY | CMS_NOINTERN | CMS_NO_SIGNER_CERT_VERIFY;
    // The null store goes with building no chain, and the null output means the content is only
    // digested. CMS_BINARY has the bytes digested as they are, without translating line ends.
    const int verified =
        CMS_verify(cms.get(), signerCertificates.get(), nullptr, content.get(), nullptr, flags);
    // Tested before the result: a read failing halfway leaves a digest of the first part only,
    // which would otherwise be reported as a changed program.
    if (source.error != 0) {
        return QStringLiteral("cannot read the updater: %1")
            .arg(QString::fromLocal8Bit(std::strerror(source.error)));
    }
    if (verified != 1) {
        // The newest entry is the one that counts; a DER certificate has already left an older one
        // from the PEM attempt.
        const unsigned long last = ERR_peek_last_error();
        if (ERR_GET_LIB(last) == ERR_LIB_CMS &&
            ERR_GET_REASON(last) == CMS_R_CONTENT_VERIFY_ERROR) {
            return QStringLiteral(
                "the updater does not match its signature (changed or incomplete)");
        }
        return QStringLiteral("the signature does not verify with the publisher's key");
    }
    return {};
}

}  // namespace

QString verifyDetachedSignature(int fd, const QByteArray& signatureDer,
                                const QString& publisherCertificateFile) {
    // Errors left by earlier calls on this thread must not be taken for the reason of a failure
    // here.
    ERR_clear_error();
    QString result = verify(fd, signatureDer, publisherCertificateFile);
    // OpenSSL keeps errors per thread; none of ours may show up in a later, unrelated check.
    ERR_clear_error();
    return result;
}
