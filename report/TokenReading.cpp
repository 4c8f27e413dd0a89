/*
 * Reads what the PKCS#11 module tells about itself and its readers, and finds the revocation state
 * of the token's certificates. readModuleInfo reaches the module through TokenContext::call and
 * keeps whatever was read before a failure. checkCertificateStates runs the outstanding checks at
 * once against the authorities from caStore and writes into the caller's states, which
 * certificateStateText can then word.
 */
#include "report/TokenReading.h"

#include "pages/CertificateStatusChecks.h"
#include "settings/ProductSettings.h"
#include "token/CaStore.h"

#include <dlfcn.h>

#include <thread>

namespace {

// A blank-padded PKCS#11 text field.
template <size_t N>
QString paddedText(const unsigned char (&field)[N]) {
    // The field has no terminating null, so its length is taken from the array type.
    return QString::fromUtf8(reinterpret_cast<const char*>(field), qsizetype(N)).trimmed();
}

QString versionText(const CK_VERSION& version) {
    return QStringLiteral("%1.%2").arg(version.major).arg(version.minor);
}

// The authorities the certificates page knows: the installation's, when there is one.
std::shared_ptr<const CaStore> caStore() {
    if (ProductSettings::readInstallPath().isEmpty()) {
        return std::make_shared<const CaStore>(QStringList{}, true);
    }
    return CaStore::installed();
}

}  // namespace

ModuleInfo readModuleInfo(TokenContext& context) {
    ModuleInfo module;
    CK_INFO info{};
    context.call([&](CK_FUNCTION_LIST& f) {
        // The loader knows which file the module's functions came from.
        Dl_info where{};
        // dladdr returns 0 on failure, and path then stays empty.
        if (::dladdr(reinterpret_cast<void*>(f.C_GetInfo), &where) != 0 &&
            where.dli_fname != nullptr) {
            module.path = QString::fromLocal8Bit(where.dli_fname);
        }
        return CKR_OK;
    });
    if (context.call([&](CK_FUNCTION_LIST& f) { return f.C_GetInfo(&info); }) == CKR_OK) {
        module.manufacturer = paddedText(info.manufacturerID);
        module.description = paddedText(info.libraryDescription);
        module.version = versionText(info.libraryVersion);
        module.cryptokiVersion = versionText(info.cryptokiVersion);
    }
    // The first call, without a buffer, asks only for the number of slots; CK_FALSE includes
    // readers with no token in them.
    CK_ULONG count = 0;
    if (context.call([&](CK_FUNCTION_LIST& f) {
            return f.C_GetSlotList(CK_FALSE, nullptr, &count);
        }) != CKR_OK) {
        return module;
    }
    std::vector<CK_SLOT_ID> slotIds(count);
    if (count == 0 || context.call([&](CK_FUNCTION_LIST& f) {
            return f.C_GetSlotList(CK_FALSE, slotIds.data(), &count);
        }) != CKR_OK) {
        return module;
    }
    // The second call sets count to the slots it filled: if 3 were announced and one has gone
    // since, 2 remain.
    slotIds.resize(count);
    for (CK_SLOT_ID slot : slotIds) {
        CK_SLOT_INFO slotInfo{};
        if (context.call([&](CK_FUNCTION_LIST& f) { return f.C_GetSlotInfo(slot, &slotInfo); }) ==
            CKR_OK) {
            module.readers.push_back({slot, paddedText(slotInfo.slotDescription),
                                      (slotInfo.flags & CKF_TOKEN_PRESENT) != 0});
        }
    }
    return module;
}

// states must have an entry for each certificate, at the same index. Only entries at Checking are
// queried, and the function returns when all checks have ended.
void checkCertificateStates(const std::vector<TokenCertificate>& certificates,
                            std::vector<CertificateState>& states, const std::stop_token& stop) {
    const std::shared_ptr<const CaStore> store = caStore();
    std::stop_source stopChecks;
    const std::stop_callback forward(stop, [&stopChecks] { stopChecks.request_stop(); });
    // Declared last, so its threads are joined before the store and stop source they refer to are
    // destroyed. The stop request a jthread makes on destruction does not reach the checks, which
    // watch stopChecks instead.
    std::vector<std::jthread> checks;
    for (size_t i = 0; i < certificates.size(); ++i) {
        if (states[i] == CertificateState::Checking) {
            // i is copied because the loop moves on while the thread runs. Each thread writes only
            // its own element, so no lock is needed as long as neither vector is resized
            // meanwhile.
            checks.emplace_back([&, i] {
                states[i] = checkListedCertificate(*store, certificates[i].certificate.get(),
                                                   stopChecks.get_token(), OcspLimits{});
            });
        }
    }
}

QString certificateStateText(CertificateState state) {
    switch (state) {
        case CertificateState::Checking:
            return QStringLiteral("not checked");
        case CertificateState::NoIssuer:
            return QStringLiteral("issuer unknown");
        case CertificateState::Expired:
            return QStringLiteral("expired");
        case CertificateState::Good:
            return QStringLiteral("good");
        case CertificateState::Revoked:
            return QStringLiteral("revoked");
        case CertificateState::Unknown:
            return QStringLiteral("unknown");
    }
    return QString();
}
