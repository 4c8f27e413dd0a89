/*
 * Finds the issuer of a certificate in an OpenSSL trust store and strings such lookups into a
 * chain. The constructor fills the store, and the lookups afterwards only search it, each through
 * a store context of its own. The same issuer test picks the right candidate and recognises the
 * self-signed end of a chain.
 */
#include "token/CaStore.h"

#include "settings/DeploymentSettings.h"

#include <QFile>

#include <openssl/err.h>

namespace {

using StoreContextPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;

void freeCertificates(STACK_OF(X509) * certificates) {
    sk_X509_pop_free(certificates, X509_free);
}
using OwnedCertificatesPtr = OpenSslPtr<STACK_OF(X509), freeCertificates>;

// A chain longer than this is a loop among cross-signed authorities, not a real chain.
constexpr int kMaxChainLength = 8;

// Names alone do not decide: two authorities may share a subject, for example after a key change,
// so the signature must verify with the candidate's key too.
bool issued(X509* authority, const X509* certificate) {
    EVP_PKEY* key = X509_get0_pubkey(authority);
    return X509_check_issued(authority, const_cast<X509*>(certificate)) == X509_V_OK &&
           key != nullptr && X509_verify(const_cast<X509*>(certificate), key) == 1;
}

}  // namespace

CaStore::CaStore(const QStringList& files, bool withSystemStore) : store_(X509_STORE_new()) {
    // Without a store the object stays usable, and findIssuer answers null.
    if (!store_) {
        return;
    }
    if (withSystemStore) {
        X509_STORE_set_default_paths(store_.get());
    }
    for (const QString& file : files) {
        if (!file.isEmpty()) {
            X509_STORE_load_file(store_.get(), QFile::encodeName(file).constData());
        }
    }
    ERR_clear_error();  // a missing system file is no failure of the store
}

std::shared_ptr<const CaStore> CaStore::installed() {
    return std::make_shared<const CaStore>(QStringList{DeploymentSettings::installed().caFile},
                                           true);
}

X509Ptr CaStore::findIssuer(const X509* certificate) const {
    if (!store_ || certificate == nullptr) {
        return nullptr;
    }
    const StoreContextPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store_.get(), nullptr, nullptr) != 1) {
        return nullptr;
    }
    const OwnedCertificatesPtr candidates(
        X509_STORE_CTX_get1_certs(context.get(), X509_get_issuer_name(certificate)));
    ERR_clear_error();
    for (int i = 0; candidates && i < sk_X509_num(candidates.get()); ++i) {
        X509* candidate = sk_X509_value(candidates.get(), i);
        if (issued(candidate, certificate)) {
            // The candidate list drops its references on return, so the result needs one of its
            // own.
            X509_up_ref(candidate);
            return X509Ptr(candidate);
        }
    }
    return nullptr;
}

std::vector<X509Ptr> CaStore::chain(const X509* certificate) const {
    std::vector<X509Ptr> links;
    if (certificate == nullptr) {
        return links;
    }
    // The first link owns an extra reference, and the caller keeps its own.
    X509_up_ref(const_cast<X509*>(certificate));
    links.emplace_back(const_cast<X509*>(certificate));
    // The count includes the certificate itself, so at most seven issuers follow it.
    while (int(links.size()) < kMaxChainLength) {
        X509* last = links.back().get();
        if (issued(last, last)) {
            break;  // self-signed: the root
        }
        X509Ptr issuer = findIssuer(last);
        if (!issuer) {
            break;
        }
        links.push_back(std::move(issuer));
    }
    return links;
}
