// Times the token module against another PKCS#11 module in one process, each loaded once:
//   tm_bench_tokenmodule NAME=MODULE:PIN [NAME=MODULE:PIN ...]
// Each module's first slot with a token must hold at least 20 certificates and an RSA private
// key. Prints the median time of each scenario per module, in milliseconds.
#include <p11-kit/pkcs11.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Module {
    std::string name;
    std::string pin;
    CK_FUNCTION_LIST* p11 = nullptr;
};

// iterations counts the timed runs of all rounds together and must be at least kRounds, or
// medianMs gets no samples to index.
struct Scenario {
    const char* name;
    int iterations;
    // One timed run; false when the module failed.
    std::function<bool(Module&)> run;
    // Set up before and torn down after the timed runs.
    std::function<bool(Module&)> before;
    std::function<void(Module&)> after;
};

constexpr int kRounds = 5;
constexpr CK_ULONG kCertificates = 20;

// Returns success as a bool so that calls chain with &&: the first failure is named on stderr and
// the calls after it are not made.
bool ok(CK_RV rv, const char* what) {
    if (rv != CKR_OK) {
        std::fprintf(stderr, "%s failed: 0x%lx\n", what, rv);
        return false;
    }
    return true;
}

// count goes in as the array's capacity and comes back as the number of slots with a token.
// Failure prints nothing here; callers pass the result straight to C_OpenSession, whose return
// value they check.
CK_SLOT_ID firstSlot(Module& m) {
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    if (m.p11->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK || count == 0) {
        return CK_UNAVAILABLE_INFORMATION;
    }
    return slots[0];
}

// Runs the module's whole life cycle, so it must start with the module not initialised. The first
// slot query passes a null list to get the count alone, the second fills an array of that size.
bool initialiseListFinalise(Module& m) {
    CK_ULONG count = 0;
    if (!ok(m.p11->C_Initialize(nullptr), "C_Initialize") ||
        !ok(m.p11->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList")) {
        return false;
    }
    std::vector<CK_SLOT_ID> slots(count);
    return ok(m.p11->C_GetSlotList(CK_TRUE, slots.data(), &count), "C_GetSlotList") && count > 0 &&
           ok(m.p11->C_Finalize(nullptr), "C_Finalize");
}

// What the application's certificate listing does: find the certificates, and for each ask the
// lengths of its attributes, then read them.
bool loginReadCertificates(Module& m) {
    CK_SESSION_HANDLE session = 0;
    if (!ok(m.p11->C_OpenSession(firstSlot(m), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                 nullptr, &session),
            "C_OpenSession") ||
        !ok(m.p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(m.pin.data()),
                           m.pin.size()),
            "C_Login")) {
        return false;
    }
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                           {CKA_TOKEN, &yes, sizeof yes}};
    // No more than 20 handles come back, so the count check below passes with 20 or more
    // certificates on the token and fails with fewer. Every module thus reads the same number.
    CK_OBJECT_HANDLE found[kCertificates];
    CK_ULONG count = 0;
    bool good = ok(m.p11->C_FindObjectsInit(session, tmpl, 2), "C_FindObjectsInit") &&
                ok(m.p11->C_FindObjects(session, found, kCertificates, &count), "C_FindObjects") &&
                ok(m.p11->C_FindObjectsFinal(session), "C_FindObjectsFinal") &&
                count == kCertificates;
    for (CK_ULONG i = 0; good && i < count; ++i) {
        CK_ATTRIBUTE read[] = {{CKA_CLASS, nullptr, 0},
                               {CKA_CERTIFICATE_TYPE, nullptr, 0},
                               {CKA_LABEL, nullptr, 0},
                               {CKA_VALUE, nullptr, 0}};
        good = ok(m.p11->C_GetAttributeValue(session, found[i], read, 4), "length query");
        std::vector<std::vector<unsigned char>> values;
        // When the outer vector grows it moves the inner ones, which keep their heap storage, so
        // pointers already put into the template stay valid.
        for (CK_ATTRIBUTE& attribute : read) {
            values.emplace_back(attribute.ulValueLen);
            attribute.pValue = values.back().data();
        }
        good = good && ok(m.p11->C_GetAttributeValue(session, found[i], read, 4), "read");
    }
    // good stands last so that a failed search or read still logs out and closes the session;
    // tested first, it would cut the chain short and leave the user logged in.
    return ok(m.p11->C_Logout(session), "C_Logout") &&
           ok(m.p11->C_CloseSession(session), "C_CloseSession") && good;
}

// Set by openSigningSession and used by signOnce, which keeps login and key search out of the
// signing time. One pair is enough because main takes a module from before to after without
// touching another.
CK_SESSION_HANDLE signingSession = 0;
CK_OBJECT_HANDLE signingKey = 0;

bool openSigningSession(Module& m) {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &keyClass, sizeof keyClass}};
    CK_ULONG count = 0;
    // Login precedes the search because private keys are normally hidden without it. Only one
    // handle is asked for, so the first private key found is used and finding none is a failure.
    // The session stays open for signOnce and ends with C_Finalize.
    return ok(m.p11->C_OpenSession(firstSlot(m), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                   nullptr, &signingSession),
              "C_OpenSession") &&
           ok(m.p11->C_Login(signingSession, CKU_USER,
                             reinterpret_cast<CK_UTF8CHAR_PTR>(m.pin.data()), m.pin.size()),
              "C_Login") &&
           ok(m.p11->C_FindObjectsInit(signingSession, tmpl, 1), "C_FindObjectsInit") &&
           ok(m.p11->C_FindObjects(signingSession, &signingKey, 1, &count), "C_FindObjects") &&
           ok(m.p11->C_FindObjectsFinal(signingSession), "C_FindObjectsFinal") && count == 1;
}

bool signOnce(Module& m) {
    CK_MECHANISM mechanism = {CKM_SHA1_RSA_PKCS, nullptr, 0};
    CK_BYTE data[] = "certification request information";
    CK_BYTE signature[512];
    CK_ULONG size = sizeof signature;
    // The mechanism hashes inside the module, so the text goes in unhashed and without its closing
    // zero, 33 of 34 bytes. An RSA signature is as long as the modulus: 256 bytes means a 2048-bit
    // key, and other sizes fail.
    return ok(m.p11->C_SignInit(signingSession, &mechanism, signingKey), "C_SignInit") &&
           ok(m.p11->C_Sign(signingSession, data, sizeof data - 1, signature, &size), "C_Sign") &&
           size == 256;
}

bool initialise(Module& m) {
    return ok(m.p11->C_Initialize(nullptr), "C_Initialize");
}

void finalise(Module& m) {
    m.p11->C_Finalize(nullptr);
}

// Sorts its own copy. An even number of samples gives the upper of the middle two: with 200
// samples, index 100. An empty vector is not allowed.
double medianMs(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Module> modules;
    for (int i = 1; i < argc; ++i) {
        const std::string spec = argv[i];
        const std::size_t equals = spec.find('=');
        // Splitting at the first '=' and the last ':' lets the path contain both characters, but
        // the PIN no ':'. A=/x:y/m.so:1234 gives name A, path /x:y/m.so and PIN 1234.
        const std::size_t colon = spec.rfind(':');
        if (equals == std::string::npos || colon == std::string::npos || colon < equals) {
            std::fprintf(stderr, "usage: %s NAME=MODULE:PIN ...\n", argv[0]);
            return 2;
        }
        Module m;
        m.name = spec.substr(0, equals);
        m.pin = spec.substr(colon + 1);
        const std::string path = spec.substr(equals + 1, colon - equals - 1);
        // RTLD_LOCAL keeps the modules' equally named symbols apart. The library is never
        // unloaded, since m.p11 points into it.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto getList =
            handle != nullptr
                ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"))
                : nullptr;
        if (getList == nullptr || getList(&m.p11) != CKR_OK) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
            return 1;
        }
        modules.push_back(std::move(m));
    }
    if (modules.empty()) {
        std::fprintf(stderr, "usage: %s NAME=MODULE:PIN ...\n", argv[0]);
        return 2;
    }

    const auto nothing = [](Module&) { return true; };
    // The first scenario initialises the module itself, and a second C_Initialize would return an
    // error, so it has no set-up. The other two are initialised beforehand, and finalise also ends
    // any session left open.
    const Scenario scenarios[] = {
        {"initialise+slots+finalise", 200, initialiseListFinalise, nothing, [](Module&) {}},
        {"session+login+20certs+logout", 100, loginReadCertificates, initialise, finalise},
        {"sha1-rsa-2048-sign", 200, signOnce,
         [](Module& m) { return initialise(m) && openSigningSession(m); }, finalise},
    };
    std::printf("%-30s", "scenario (median ms)");
    for (const Module& m : modules) {
        std::printf(" %12s", m.name.c_str());
    }
    std::printf("\n");
    for (const Scenario& scenario : scenarios) {
        std::vector<std::vector<double>> samples(modules.size());
        // Rounds alternate between the modules so that both see the same machine load.
        for (int round = 0; round < kRounds; ++round) {
            for (std::size_t i = 0; i < modules.size(); ++i) {
                Module& m = modules[i];
                if (!scenario.before(m)) {
                    return 1;
                }
                scenario.run(m);  // warm-up
                // 200 iterations make 40 runs in each of the 5 rounds, and 100 make 20.
                for (int n = 0; n < scenario.iterations / kRounds; ++n) {
                    const auto start = std::chrono::steady_clock::now();
                    if (!scenario.run(m)) {
                        std::fprintf(stderr, "%s failed in %s\n", scenario.name, m.name.c_str());
                        return 1;
                    }
                    samples[i].push_back(std::chrono::duration<double, std::milli>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
                }
                scenario.after(m);
            }
        }
        std::printf("%-30s", scenario.name);
        for (const auto& moduleSamples : samples) {
            std::printf(" %12.3f", medianMs(moduleSamples));
        }
        std::printf("\n");
    }
    return 0;
}
