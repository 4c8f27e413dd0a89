/*
 * Turns a certificate file and an optional private key file into object records for a token. The
 * certificate comes first, and its RSA key supplies the default id; the key file is then parsed,
 * matched with the certificate and made into a public and a private key object. The objects share
 * label, id and container name, which ties them together for a client. Templates pass through
 * makeObject before they join the list, and storing them on a token is left to the caller. The
 * list is complete only when the result is true, since a late failure can leave earlier objects in
 * it.
 */
#include "testbed/token-module/tokensim/CertificateImport.h"

#include "testbed/token-module/store/KeyMaterial.h"
#include "testbed/token-module/store/ObjectRules.h"
#include "testbed/token-module/store/StoreFile.h"
#include "testbed/token-module/store/TokenRecord.h"
#include "token/VendorExtension.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace simtoken {

namespace {

// This limit also keeps the casts of the content size to int and long below in range.
constexpr std::size_t kMaxFileSize = 1024 * 1024;

struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Certificate = std::unique_ptr<X509, X509Deleter>;

bool readFile(const std::string& path, std::string& content, std::string& error) {
    FileIdentity identity;
    switch (readRegularFile(path, kMaxFileSize, Links::Follow, content, identity, error)) {
        case ReadResult::Read:
            return true;
        // readRegularFile gives no text for a missing file, so it is worded here; for Failed,
        // error is already filled.
        case ReadResult::Missing:
            error = "cannot read " + path + ": no such file";
            return false;
        case ReadResult::Failed:
            return false;
    }
    return false;
}

Certificate parseCertificate(const std::string& content) {
    // The BIO reads straight from content without copying it, so content has to stay unchanged
    // until BIO_free.
    BIO* bio = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    Certificate cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (!cert) {
        const auto* p = reinterpret_cast<const unsigned char*>(content.data());
        // PEM was tried first; content without a PEM certificate is now read as DER. From a PEM
        // file with several certificates only the first is taken.
        cert.reset(d2i_X509(nullptr, &p, static_cast<long>(content.size())));
    }
    return cert;
}

EvpKey parseKey(const std::string& content) {
    BIO* bio = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    // An empty passphrase callback: encrypted keys are refused rather than prompted for.
    const auto noPassphrase = [](char*, int, int, void*) { return 0; };
    EvpKey key(PEM_read_bio_PrivateKey(bio, nullptr, noPassphrase, nullptr));
    BIO_free(bio);
    if (!key) {
        const auto* p = reinterpret_cast<const unsigned char*>(content.data());
        // Detects the key type by itself, so a key that is not RSA can get through here;
        // makeImportObjects refuses it.
        key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(content.size())));
    }
    return key;
}

Bytes derOf(X509* cert) {
    unsigned char* out = nullptr;
    // With out null, i2d_X509 allocates the buffer, which is why it is released with OPENSSL_free.
    // On failure the size is not positive and the result stays empty.
    const int size = i2d_X509(cert, &out);
    Bytes der;
    if (size > 0) {
        der.assign(out, out + size);
    }
    OPENSSL_free(out);
    return der;
}

std::string commonNameOf(X509* cert) {
    const X509_NAME* subject = X509_get_subject_name(cert);
    // Starting at -1 searches from the beginning, so the first of several common names is used.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) {
        return "certificate";
    }
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    const int size = ASN1_STRING_to_UTF8(&utf8, value);
    std::string name = size > 0 ? std::string(reinterpret_cast<char*>(utf8), size) : "";
    OPENSSL_free(utf8);
    // Cut to the label's length at a character boundary.
    if (name.size() > kLabelLength) {
        // name[end] is the first byte to be cut off. If it is a continuation byte, the cut would
        // split a character, so it moves back: a two-byte character at bytes 31 and 32 moves end
        // from 32 to 31.
        std::size_t end = kLabelLength;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
            --end;
        }
        name.resize(end);
    }
    // The name comes from the certificate and may hold control characters, so it must pass the
    // same label rule that parseToken applies.
    return isValidLabel(name) && !name.empty() ? name : "certificate";
}

Bytes sha1Of(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha1(), nullptr);
    return Bytes(digest, digest + size);
}

ObjectRecord common(CK_OBJECT_CLASS objectClass, const ImportRequest& request,
                    const std::string& label, const Bytes& id) {
    ObjectRecord tmpl;
    tmpl.setNumber(CKA_CLASS, objectClass);
    // Marks a token object, which PKCS #11 keeps beyond the session.
    tmpl.setFlag(CKA_TOKEN, true);
    tmpl.set(CKA_LABEL, bytesOf(label));
    tmpl.set(CKA_ID, id);
    tmpl.set(CKA_CONTAINER_NAME, bytesOf(request.container));
    return tmpl;
}

bool addObject(const ObjectRecord& tmpl, std::vector<ObjectRecord>& objects, std::string& error) {
    ObjectRecord made;
    // A refusal of whatever kind gets this one message and leaves the list as it was.
    if (makeObject(tmpl, made) != CKR_OK) {
        error = "the token does not take this certificate or key (RSA keys of " +
                std::to_string(kMinRsaBits) + " to " + std::to_string(kMaxRsaBits) + " bits only)";
        return false;
    }
    objects.push_back(std::move(made));
    return true;
}

}  // namespace

bool makeImportObjects(const ImportRequest& request, std::vector<ObjectRecord>& objects,
                       std::string& error) {
    std::string content;
    if (!readFile(request.certificateFile, content, error)) {
        return false;
    }
    const Certificate cert = parseCertificate(content);
    if (!cert) {
        error = request.certificateFile + " holds no X.509 certificate";
        return false;
    }
    RsaComponents publicPart;
    // The key is borrowed from cert, so it must not be freed and must not be used once cert is
    // gone.
    EVP_PKEY* certificateKey = X509_get0_pubkey(cert.get());
    if (certificateKey == nullptr || !rsaComponentsOf(certificateKey, publicPart)) {
        error = "the certificate's key is not an RSA key";
        return false;
    }
    const std::string label = request.label.empty() ? commonNameOf(cert.get()) : request.label;
    // The default is a digest of the modulus alone, so a renewed certificate for the same key gets
    // the same id.
    const Bytes id = request.id.empty() ? sha1Of(publicPart.modulus) : request.id;

    ObjectRecord certificate = common(CKO_CERTIFICATE, request, label, id);
    certificate.setNumber(CKA_CERTIFICATE_TYPE, CKC_X_509);
    certificate.set(CKA_VALUE, derOf(cert.get()));
    // Cleared only now, so a certificate that cannot be read or used leaves the caller's list
    // untouched.
    objects.clear();
    if (!addObject(certificate, objects, error)) {
        return false;
    }
    if (request.keyFile.empty()) {
        return true;
    }

    if (!readFile(request.keyFile, content, error)) {
        return false;
    }
    const EvpKey key = parseKey(content);
    RsaComponents keyPart;
    // rsaComponentsOf also accepts a key with only a public part, as with the certificate above,
    // so the private exponent is tested separately.
    if (!key || !rsaComponentsOf(key.get(), keyPart) || keyPart.privateExponent.empty()) {
        error = request.keyFile + " holds no unencrypted RSA private key";
        return false;
    }
    // The objects are linked just by their shared attributes, so without this test a foreign key
    // would be stored as the certificate's own.
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        error = "the key in " + request.keyFile + " does not belong to the certificate";
        return false;
    }
    ObjectRecord publicKey = common(CKO_PUBLIC_KEY, request, label, id);
    setRsaPublicKey(publicKey, keyPart);

    ObjectRecord privateKey = common(CKO_PRIVATE_KEY, request, label, id);
    setRsaPrivateKey(privateKey, keyPart);
    // In PKCS #11, a private object is visible only after login, and the secret parts of a
    // sensitive key cannot be read out in plain form.
    privateKey.setFlag(CKA_PRIVATE, true);
    privateKey.setFlag(CKA_SENSITIVE, true);
    privateKey.setFlag(CKA_SIGN, true);
    privateKey.setFlag(CKA_DECRYPT, true);
    return addObject(publicKey, objects, error) && addObject(privateKey, objects, error);
}

}  // namespace simtoken
