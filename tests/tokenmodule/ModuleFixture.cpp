/*
 * Runs the command line tool against a private store and loads the PKCS#11 module into the test
 * process, so tests can change tokens from outside while calling the module directly. SetUp points
 * the module at the store through the environment before fetching its two function tables; tests
 * then create and insert tokens and call C_Initialize. The loaded library is shared by all tests
 * in the process, so TearDown finalises it and removes any fault plan. Helpers that return a
 * PKCS#11 code leave its check to the test, while the others record a failure themselves.
 */
#include "tests/tokenmodule/ModuleFixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

// POSIX leaves it to the program to declare this. It passes the current environment on to the
// child.
extern char** environ;

namespace tokenmoduletest {

TempStore::TempStore() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tokenmodule-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
    // pattern then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a temporary store";
    }
    path_ = pattern;
}

TempStore::~TempStore() {
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// A name containing a slash is used as it stands; otherwise the program is taken from bin under
// TM_BINARY_DIR, or under the current directory if that is not set. Standard output and error come
// back together in output.
CommandResult runProgram(const std::string& name, const std::vector<std::string>& args) {
    const char* binaryDir = std::getenv("TM_BINARY_DIR");
    const std::string program = name.find('/') != std::string::npos
                                    ? name
                                    : std::string(binaryDir ? binaryDir : ".") + "/bin/" + name;
    // The array borrows pointers from program and args, which must stay unchanged until the child
    // has been started.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    int pipeFds[2];
    CommandResult result;
    // O_CLOEXEC keeps the original pipe ends out of the child; the copies made by dup2 as
    // descriptors 1 and 2 do not have the flag and survive.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        result.output = "cannot start " + program;
        return result;
    }
    char buffer[4096];
    ssize_t n = 0;
    // Reading ends when no write end is open any more, which is why the parent has closed its own
    // first. Waiting for the child before reading could hang, as a child that fills the pipe
    // blocks until someone reads.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and is reported as -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

CommandResult tokensim(const TempStore& store, const std::vector<std::string>& args) {
    // The store option goes ahead of the subcommand, as in tokensim --store PATH insert TOKEN0002.
    std::vector<std::string> all = {"--store", store.path().string()};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("tokensim", all);
}

namespace {

void* moduleHandle() {
    // Loaded on first use and never unloaded, so the module's state outlives a single test.
    // RTLD_LOCAL keeps its symbols out of global lookup; they are reached through dlsym.
    static void* handle = ::dlopen(NORVANE_MODULE_FILE_NAME, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

}  // namespace

// Returns null if the library does not load, the entry point is missing or the call fails; SetUp
// turns that into a test failure.
CK_FUNCTION_LIST* moduleFunctions() {
    void* handle = moduleHandle();
    if (handle == nullptr) {
        return nullptr;
    }
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST* list = nullptr;
    return getList != nullptr && getList(&list) == CKR_OK ? list : nullptr;
}

E_AUX_FUNCTION_LIST* moduleExtension() {
    void* handle = moduleHandle();
    if (handle == nullptr) {
        return nullptr;
    }
    auto getList =
        reinterpret_cast<E_GetAuxFunctionList_t>(::dlsym(handle, "E_GetAuxFunctionList"));
    E_AUX_FUNCTION_LIST* list = nullptr;
    return getList != nullptr && getList(&list) == CKR_OK ? list : nullptr;
}

void ModuleTest::SetUp() {
    ::setenv("NORVANE_SIM_STORE", store_.path().c_str(), 1);
    p11_ = moduleFunctions();
    aux_ = moduleExtension();
    ASSERT_NE(p11_, nullptr) << ::dlerror();
    ASSERT_NE(aux_, nullptr);
}

void ModuleTest::TearDown() {
    // TearDown also runs after a failed SetUp, when the table may be null. The result is ignored
    // because a test may have finalised the module already or never initialised it.
    if (p11_ != nullptr) {
        p11_->C_Finalize(nullptr);
    }
    ::unsetenv("NORVANE_SIM_FAULTS");
}

// A failed ASSERT leaves this helper but not the test that called it, so the test runs on without
// the token.
void ModuleTest::createToken(const std::vector<std::string>& extra, const char* serial) {
    std::vector<std::string> args = {"create", serial,   "--label",  "Test token",
                                     "--pin",  kUserPin, "--so-pin", kSoPin};
    args.insert(args.end(), extra.begin(), extra.end());
    const CommandResult result = tokensim(store_, args);
    ASSERT_EQ(result.status, 0) << result.output;
}

void ModuleTest::insertToken(const char* serial, int reader) {
    std::vector<std::string> args = {"insert", serial};
    // A negative reader leaves the option out, and the tool picks the reader.
    if (reader >= 0) {
        args.insert(args.end(), {"--reader", std::to_string(reader)});
    }
    const CommandResult result = tokensim(store_, args);
    ASSERT_EQ(result.status, 0) << result.output;
}

void ModuleTest::removeToken(const char* serial) {
    const CommandResult result = tokensim(store_, {"remove", serial});
    ASSERT_EQ(result.status, 0) << result.output;
}

void ModuleTest::startWithToken(const std::vector<std::string>& extra) {
    createToken(extra);
    insertToken();
    ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
}

// On failure the test is marked as failed and the handle returned is 0, unless the module wrote
// one.
CK_SESSION_HANDLE ModuleTest::openSession(CK_SLOT_ID slot, bool readWrite) {
    CK_SESSION_HANDLE session = 0;
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    EXPECT_EQ(p11_->C_OpenSession(slot, flags, nullptr, nullptr, &session), CKR_OK);
    return session;
}

CK_RV ModuleTest::login(CK_SESSION_HANDLE session, const std::string& pin, CK_USER_TYPE user) {
    // The length is passed separately and does not include a terminator.
    return p11_->C_Login(session, user, pinBytes(pin), pin.size());
}

CK_RV ModuleTest::setPin(CK_SESSION_HANDLE session, const std::string& oldPin,
                         const std::string& newPin) {
    return p11_->C_SetPIN(session, pinBytes(oldPin), oldPin.size(), pinBytes(newPin),
                          newPin.size());
}

CK_RV ModuleTest::initPin(CK_SESSION_HANDLE session, const std::string& pin) {
    return p11_->C_InitPIN(session, pinBytes(pin), pin.size());
}

std::vector<CK_OBJECT_HANDLE> ModuleTest::find(CK_SESSION_HANDLE session,
                                               std::vector<CK_ATTRIBUTE> tmpl) {
    std::vector<CK_OBJECT_HANDLE> found;
    EXPECT_EQ(p11_->C_FindObjectsInit(session, tmpl.data(), tmpl.size()), CKR_OK);
    CK_OBJECT_HANDLE batch[3];
    CK_ULONG count = 0;
    // Fetches three handles at a time until none come back: seven matches arrive as 3, 3, 1 and
    // then 0. An error also ends the loop.
    while (p11_->C_FindObjects(session, batch, 3, &count) == CKR_OK && count > 0) {
        found.insert(found.end(), batch, batch + count);
    }
    // Ends the search, since a session with an active one refuses to start another.
    EXPECT_EQ(p11_->C_FindObjectsFinal(session), CKR_OK);
    return found;
}

// Asks twice, first with a null pointer to learn the length and then with a buffer of that size.
// An attribute that cannot be read gives no value, whereas an empty one gives empty bytes.
std::optional<Bytes> ModuleTest::attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                           CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE query = {type, nullptr, 0};
    if (p11_->C_GetAttributeValue(session, object, &query, 1) != CKR_OK) {
        return std::nullopt;
    }
    Bytes value(query.ulValueLen);
    query.pValue = value.data();
    if (p11_->C_GetAttributeValue(session, object, &query, 1) != CKR_OK) {
        return std::nullopt;
    }
    // The second call reports the length again, and that is the one that counts.
    value.resize(query.ulValueLen);
    return value;
}

CK_TOKEN_INFO ModuleTest::tokenInfo(CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(p11_->C_GetTokenInfo(slot, &info), CKR_OK);
    return info;
}

std::vector<int> ModuleTest::pinStatus(CK_SLOT_ID slot) {
    unsigned char record[NORVANE_PIN_STATUS_SIZE];
    // Filling the record first exposes bytes the module does not write: an untouched one would
    // read 238 and fail the check for zero below.
    std::fill(std::begin(record), std::end(record), 0xEE);
    EXPECT_EQ(aux_->E_GetPinStatus(slot, record), CKR_OK);
    for (int i = 4; i < NORVANE_PIN_STATUS_SIZE; ++i) {
        EXPECT_EQ(record[i], 0) << "byte " << i;
    }
    // The first four bytes are returned as integers, so tests can compare them with plain numbers.
    return {record[0], record[1], record[2], record[3]};
}

}  // namespace tokenmoduletest
