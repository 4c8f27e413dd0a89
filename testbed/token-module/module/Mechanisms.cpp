/*
 * Holds the fixed table of RSA mechanisms, which can be walked as a whole or searched by type.
 */
#include "testbed/token-module/module/Mechanisms.h"

#include "testbed/token-module/store/ObjectRules.h"

#include <iterator>

namespace simtoken {

namespace {

constexpr CK_FLAGS kSign = CKF_HW | CKF_SIGN;

constexpr Mechanism kMechanisms[] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, {kMinRsaBits, kMaxRsaBits, CKF_HW | CKF_GENERATE_KEY_PAIR}},
    {CKM_RSA_PKCS, {kMinRsaBits, kMaxRsaBits, kSign}},
    {CKM_SHA1_RSA_PKCS, {kMinRsaBits, kMaxRsaBits, kSign}},
    {CKM_SHA256_RSA_PKCS, {kMinRsaBits, kMaxRsaBits, kSign}},
};

}  // namespace

// The array is static and constant, so the pointer stays valid and needs no freeing; findMechanism
// returns pointers into the same array, or null.
const Mechanism* mechanisms(std::size_t& count) {
    count = std::size(kMechanisms);
    return kMechanisms;
}

const Mechanism* findMechanism(CK_MECHANISM_TYPE type) {
    for (const Mechanism& mechanism : kMechanisms) {
        if (mechanism.type == type) {
            return &mechanism;
        }
    }
    return nullptr;
}

}  // namespace simtoken
