/*
 * Turns a PIN into one line of text holding a salted, iterated hash, and checks a PIN against such
 * a line. The line carries its own iteration count and salt, so a check repeats the derivation
 * with the stored values and not with the current constants. Both the check and the format test go
 * through the same parser, so a malformed line matches no PIN.
 */
#include "testbed/token-module/store/PinHash.h"

#include "testbed/token-module/store/Bytes.h"
#include "testbed/token-module/store/TextLines.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace simtoken {

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
// The retry counter, not the hash, stops guessing at the token; the hash keeps the PIN out of
// the store file. The count keeps a login about as quick as on a hardware token.
constexpr unsigned kIterations = 2000;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHashSize = 32;
// Keeps a count read from text within the int that the derivation call takes, and bounds the time
// one check can last.
constexpr unsigned kMaxIterations = 10000000;

struct ParsedHash {
    unsigned iterations = 0;
    Bytes salt;
    Bytes hash;
};

bool parseHash(std::string_view text, ParsedHash& parsed) {
    std::string_view parts[4];
    for (int i = 0; i < 4; ++i) {
        const std::size_t colon = text.find(':');
        // The first three parts must end at a colon and the fourth must not contain one: "a:b:c"
        // fails at i = 2, "a:b:c:d:e" at i = 3.
        if ((colon == std::string_view::npos) != (i == 3)) {
            return false;
        }
        parts[i] = text.substr(0, colon);
        text = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    }
    const auto iterations = parseNumber(parts[1]);
    auto salt = fromHex(parts[2]);
    auto hash = fromHex(parts[3]);
    // The exact hash length matters because pinMatches compares kHashSize bytes without looking at
    // the size again.
    if (parts[0] != kScheme || !iterations || *iterations == 0 || *iterations > kMaxIterations ||
        !salt || salt->empty() || !hash || hash->size() != kHashSize) {
        return false;
    }
    parsed.iterations = static_cast<unsigned>(*iterations);
    parsed.salt = std::move(*salt);
    parsed.hash = std::move(*hash);
    return true;
}

Bytes derive(std::string_view pin, const Bytes& salt, unsigned iterations) {
    Bytes out(kHashSize);
    PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(),
                      static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                      static_cast<int>(out.size()), out.data());
    return out;
}

}  // namespace

std::string hashPin(std::string_view pin) {
    Bytes salt(kSaltSize);
    RAND_bytes(salt.data(), static_cast<int>(salt.size()));
    const Bytes hash = derive(pin, salt, kIterations);
    return std::string(kScheme) + ":" + std::to_string(kIterations) + ":" + toHex(salt) + ":" +
           toHex(hash);
}

bool pinMatches(std::string_view storedHash, std::string_view pin) {
    ParsedHash parsed;
    if (!parseHash(storedHash, parsed)) {
        return false;
    }
    Bytes candidate = derive(pin, parsed.salt, parsed.iterations);
    // CRYPTO_memcmp takes equally long wherever the bytes differ, so its timing does not tell how
    // much matched.
    const bool same = CRYPTO_memcmp(candidate.data(), parsed.hash.data(), kHashSize) == 0;
    OPENSSL_cleanse(candidate.data(), candidate.size());
    return same;
}

bool isPinHash(std::string_view text) {
    ParsedHash parsed;
    return parseHash(text, parsed);
}

}  // namespace simtoken
