#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>

namespace simtoken {

struct Mechanism {
    CK_MECHANISM_TYPE type;
    CK_MECHANISM_INFO info;
};

// Exactly the mechanisms the module carries out.
const Mechanism* mechanisms(std::size_t& count);
const Mechanism* findMechanism(CK_MECHANISM_TYPE type);

}  // namespace simtoken
