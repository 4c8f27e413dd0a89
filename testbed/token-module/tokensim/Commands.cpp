/*
 * Implements the tokensim commands over a Store, from raw words to an exit status. runTokenSim
 * picks out the store directory, looks the command up in the table built by commands(), checks the
 * arguments against that row and calls its handler. Handlers that take values check them before
 * changing the store; changes to the reader table and to existing tokens run as callbacks inside
 * updateReaders and updateToken. failed() prints a message to standard error and gives status 1,
 * while usage mistakes found before a handler runs give 2.
 */
#include "testbed/token-module/tokensim/Commands.h"

#include "testbed/token-module/store/FaultPlan.h"
#include "testbed/token-module/store/ObjectRules.h"
#include "testbed/token-module/store/Store.h"
#include "testbed/token-module/tokensim/CertificateImport.h"
#include "testbed/token-module/tokensim/CommandLine.h"
#include "token/VendorExtension.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>

namespace simtoken {

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

// One row of the command table. runTokenSim enforces minWords and maxWords before calling run,
// which is why a handler whose row has minWords 1 may read positional()[0] without a check.
struct Command {
    const char* name;
    const char* usage;
    std::vector<std::string> options;
    std::vector<std::string> switches;
    std::size_t minWords;  // words besides the options
    std::size_t maxWords;
    std::function<int(Store&, const CommandLine&)> run;
};

constexpr const char* kLabelRule =
    "a label is UTF-8 text of at most 32 bytes without control characters";

// Returning the status lets a handler report an error and leave in one statement.
int failed(const std::string& message) {
    std::cerr << "tokensim: " << message << "\n";
    return kFailed;
}

// The trailing %c converts only when something follows the second number: "1.0" gives two
// conversions and passes, while "1.0x" gives three and "1" gives one, and both fail. The limit of
// 255 makes each part fit its CK_BYTE.
bool parseVersion(const std::string& text, CK_VERSION& version) {
    unsigned major = 0;
    unsigned minor = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%u.%u%c", &major, &minor, &extra) != 2 || major > 255 ||
        minor > 255) {
        return false;
    }
    version.major = static_cast<CK_BYTE>(major);
    version.minor = static_cast<CK_BYTE>(minor);
    return true;
}

std::uint64_t randomId() {
    std::uint64_t value = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
    return value;
}

std::string newContainerName() {
    unsigned char bytes[8];
    RAND_bytes(bytes, sizeof bytes);
    return "tokensim-" + toHex(bytes, sizeof bytes);
}

// A missing attribute prints the same as an empty one, so listObjects can pass the result of
// find() on without testing it.
std::string quoted(const Bytes* value) {
    return value == nullptr ? std::string("\"\"") : "\"" + textOf(*value) + "\"";
}

// Fills a complete TokenRecord in memory and hands it to the store in one call at the end, so a
// rejected argument leaves no half-made token behind.
int create(Store& store, const CommandLine& args) {
    TokenRecord token;
    token.serial = args.positional()[0];
    if (!isValidSerial(token.serial)) {
        return failed("a serial is 1-16 letters, digits, '-', '_' or '.', not \"" + token.serial +
                      "\"");
    }
    const auto label = args.option("label");
    const auto pin = args.option("pin");
    const auto soPin = args.option("so-pin");
    if (!label || !pin || !soPin) {
        return failed("create needs --label, --pin and --so-pin");
    }
    if (!isValidLabel(*label)) {
        return failed(kLabelRule);
    }
    token.label = *label;
    unsigned long long minPin = 0;
    unsigned long long maxPin = 0;
    unsigned long long tries = 0;
    unsigned long long soTries = 0;
    unsigned long long memory = 0;
    std::string error;
    // The chain stops at the first bad option, so error describes that one. Memory may be 1024 to
    // 4294967296 bytes and is 65536 when not given.
    if (!args.number("min-pin", 1, 255, 4, minPin, error) ||
        !args.number("max-pin", 1, 255, 16, maxPin, error) ||
        !args.number("tries", 1, 255, 10, tries, error) ||
        !args.number("so-tries", 1, 255, 10, soTries, error) ||
        !args.number("memory", 1024, 1ull << 32, 64 * 1024, memory, error)) {
        return failed(error);
    }
    // Each limit has passed its own range check, but the pair can still contradict: --min-pin 20
    // without --max-pin meets the default maximum of 16 and is refused here.
    if (minPin > maxPin) {
        return failed("--min-pin is larger than --max-pin");
    }
    // The limits must be in the record before pinLengthFits is asked about the two PINs.
    token.minPinLength = static_cast<unsigned>(minPin);
    token.maxPinLength = static_cast<unsigned>(maxPin);
    if (!token.pinLengthFits(pin->size()) || !token.pinLengthFits(soPin->size())) {
        return failed("PINs must have " + std::to_string(minPin) + " to " + std::to_string(maxPin) +
                      " characters");
    }
    // Each pair holds a pointer into token, so parseVersion writes straight into the record. An
    // absent option leaves the field as TokenRecord set it up.
    for (const auto& [option, version] : {std::pair{"hw-version", &token.hardwareVersion},
                                          std::pair{"fw-version", &token.firmwareVersion}}) {
        const auto text = args.option(option);
        if (text && !parseVersion(*text, *version)) {
            return failed(std::string("--") + option + " must look like 1.0, not \"" + *text +
                          "\"");
        }
    }
    token.memorySize = memory;
    token.creationId = randomId();
    token.userPin.maxTries = static_cast<unsigned>(tries);
    token.soPin.maxTries = static_cast<unsigned>(soTries);
    token.userPin.set(*pin);
    token.soPin.set(*soPin);
    if (!store.createToken(token, error)) {
        return failed(error);
    }
    std::cout << "created token " << token.serial << "\n";
    return kDone;
}

int insert(Store& store, const CommandLine& args) {
    const std::string serial = args.positional()[0];
    unsigned long long wanted = 0;
    std::string error;
    if (!args.number("reader", 0, SlotTable::kMaxReaders - 1, 0, wanted, error)) {
        return failed(error);
    }
    TokenRecord token;
    FileIdentity identity;
    // Nothing from the record is used afterwards; reading it keeps a token that is missing or
    // unreadable from being put into a reader.
    if (store.readToken(serial, token, identity, error) != Store::TokenState::Read) {
        return failed(error);
    }
    std::size_t placed = 0;
    // Searching for a reader and filling it happen in one callback, so both work on the same
    // table. Returning false with a reason in why abandons the insertion, and placed carries the
    // chosen reader out for the message.
    const bool done = store.updateReaders(
        [&](SlotTable& table, std::string& why) {
            // A token sits in at most one reader, so inserting it again is refused even when
            // --reader names the one it is in.
            if (const int reader = table.readerOf(serial); reader >= 0) {
                why = "token " + serial + " is in reader " + std::to_string(reader) + " already";
                return false;
            }
            std::size_t reader = wanted;
            if (!args.has("reader")) {
                reader = 0;
                // Stops at the first empty entry or one past the end: with two entries, both
                // taken, reader becomes 2 and the table grows to three below.
                while (reader < table.readers.size() && !table.readers[reader].empty()) {
                    ++reader;
                }
                // Only this search can arrive at kMaxReaders, because number() has already limited
                // --reader to kMaxReaders - 1.
                if (reader == SlotTable::kMaxReaders) {
                    why = "every reader holds a token";
                    return false;
                }
            }
            // The table may be shorter than the reader number asked for. Naming reader 5 with two
            // entries grows it to six and leaves 2 to 4 empty.
            if (reader >= table.readers.size()) {
                table.readers.resize(reader + 1);
            }
            if (!table.readers[reader].empty()) {
                why = "reader " + std::to_string(reader) + " holds token " +
                      table.readers[reader].serial;
                return false;
            }
            // The counter goes up with each insertion and remove does not reset it, so a token
            // taken out and put back into the same reader gets a different entry than before.
            table.readers[reader] = {serial, ++table.lastInsertion};
            placed = reader;
            return true;
        },
        error);
    if (!done) {
        return failed(error);
    }
    std::cout << "inserted " << serial << " into reader " << placed << "\n";
    return kDone;
}

int remove(Store& store, const CommandLine& args) {
    const std::string serial = args.positional()[0];
    std::size_t reader = 0;
    std::string error;
    const bool done = store.updateReaders(
        [&](SlotTable& table, std::string& why) {
            const int index = table.readerOf(serial);
            if (index < 0) {
                why = "token " + serial + " is in no reader";
                return false;
            }
            reader = static_cast<std::size_t>(index);
            // The entry is emptied, not erased, because a reader's number is its index and erasing
            // would renumber the readers behind it.
            table.readers[reader] = ReaderSlot();
            return true;
        },
        error);
    if (!done) {
        return failed(error);
    }
    std::cout << "removed " << serial << " from reader " << reader << "\n";
    return kDone;
}

void listObjects(const TokenRecord& token) {
    for (const ObjectRecord& object : token.objects) {
        std::cout << "    object " << object.id << ": ";
        switch (object.objectClass()) {
            case CKO_CERTIFICATE:
                std::cout << "certificate";
                break;
            case CKO_PUBLIC_KEY:
                std::cout << "public key, RSA " << object.number(CKA_MODULUS_BITS).value_or(0);
                break;
            case CKO_PRIVATE_KEY:
                std::cout << "private key, RSA " << object.number(CKA_MODULUS_BITS).value_or(0);
                break;
            default:
                std::cout << "object of class " << object.objectClass();
        }
        std::cout << ", label " << quoted(object.find(CKA_LABEL)) << ", container "
                  << quoted(object.find(CKA_CONTAINER_NAME));
        if (const Bytes* id = object.find(CKA_ID); id != nullptr && !id->empty()) {
            std::cout << ", id " << toHex(*id);
        }
        // Only the less usual state is printed: a missing CKA_TOKEN flag marks a session object,
        // while a token object gets no remark.
        std::cout << (object.flag(CKA_TOKEN) ? "" : ", session")
                  << (object.flag(CKA_PRIVATE) ? ", private" : "") << "\n";
    }
}

int list(Store& store, const CommandLine& args) {
    SlotTable table;
    FileIdentity identity;
    std::string error;
    // An unreadable reader table is reported, but the tokens are still listed and the status stays
    // kDone.
    if (!store.readReaders(table, identity, error)) {
        std::cout << "readers: " << error << "\n";
    }
    std::cout << "store " << store.root().string() << "\nreaders:\n";
    for (std::size_t i = 0; i < table.readers.size(); ++i) {
        std::cout << "  " << i << ": "
                  << (table.readers[i].empty() ? std::string("(empty)") : table.readers[i].serial)
                  << "\n";
    }
    std::cout << "tokens:\n";
    for (const std::string& serial : store.tokenSerials()) {
        // SERIAL narrows the token list only. The readers above are shown in full, and a serial
        // that matches nothing simply prints no token.
        if (!args.positional().empty() && args.positional()[0] != serial) {
            continue;
        }
        TokenRecord token;
        // The error takes the place of the token's details, so one unreadable token does not hide
        // the others.
        if (store.readToken(serial, token, identity, error) != Store::TokenState::Read) {
            std::cout << "  " << serial << ": " << error << "\n";
            continue;
        }
        const int reader = table.readerOf(serial);
        std::cout << "  " << serial << ": label \"" << token.label << "\", "
                  << (reader < 0 ? std::string("not inserted")
                                 : "in reader " + std::to_string(reader))
                  << ", user PIN " << token.userPin.triesLeft << "/" << token.userPin.maxTries
                  << " tries, SO PIN " << token.soPin.triesLeft << "/" << token.soPin.maxTries
                  << " tries, PIN length " << token.minPinLength << "-" << token.maxPinLength
                  << ", memory " << token.freeMemory() << " of " << token.memorySize
                  << " bytes free\n";
        listObjects(token);
    }
    return kDone;
}

// Builds every object from the files first and then adds them in a single token update, so a bad
// file or key is found before the token is touched.
int import(Store& store, const CommandLine& args) {
    const std::string serial = args.positional()[0];
    ImportRequest request;
    request.certificateFile = args.option("cert").value_or("");
    request.keyFile = args.option("key").value_or("");
    // Only an absent option gets a generated name; an explicitly empty --container stays empty and
    // is refused below.
    request.container = args.option("container").value_or(newContainerName());
    request.label = args.option("label").value_or("");
    if (request.certificateFile.empty()) {
        return failed("import needs --cert FILE");
    }
    if (request.container.empty()) {
        return failed("the container name is empty");
    }
    if (args.has("label") && !isValidLabel(request.label)) {
        return failed(kLabelRule);
    }
    // Text that decodes to no bytes is refused as well, because an empty id in the request would
    // select the default id instead of the one asked for.
    if (const auto id = args.option("id")) {
        const auto bytes = fromHex(*id);
        if (!bytes || bytes->empty()) {
            return failed("--id must be hexadecimal bytes, not \"" + *id + "\"");
        }
        request.id = *bytes;
    }
    std::vector<ObjectRecord> objects;
    std::string error;
    if (!makeImportObjects(request, objects, error)) {
        return failed(error);
    }
    std::uint64_t freeMemory = 0;
    const CK_RV rv = store.updateToken(
        serial,
        [&](TokenRecord& token) {
            // The objects go into a copy that replaces the token only when all of them were
            // accepted. If the certificate fits but a key does not, the token passed in is still
            // unchanged.
            TokenRecord next = token;
            // Taken before anything is added, so the message below shows the room the objects had
            // to fit into.
            freeMemory = token.freeMemory();
            for (ObjectRecord& object : objects) {
                if (const CK_RV added = next.addObject(object); added != CKR_OK) {
                    return added;
                }
            }
            token = std::move(next);
            return static_cast<CK_RV>(CKR_OK);
        },
        nullptr, error);
    // The sum covers all objects and not just the one that did not fit, since the import is all or
    // nothing.
    if (rv == CKR_DEVICE_MEMORY) {
        std::uint64_t needed = 0;
        for (const ObjectRecord& object : objects) {
            needed += object.storageSize();
        }
        return failed("token " + serial + " has " + std::to_string(freeMemory) +
                      " bytes free; the objects need " + std::to_string(needed));
    }
    if (rv != CKR_OK) {
        return failed(error);
    }
    std::cout << "imported " << objects.size() << " object(s) into container \""
              << request.container << "\" of " << serial << "\n";
    return kDone;
}

int tries(Store& store, const CommandLine& args) {
    const std::string serial = args.positional()[0];
    unsigned long long user = 0;
    unsigned long long so = 0;
    std::string error;
    // The fallback of 0 is never stored as a counter: has() decides below whether an option was
    // given, so without options the command only shows the counters.
    if (!args.number("user", 0, 255, 0, user, error) || !args.number("so", 0, 255, 0, so, error)) {
        return failed(error);
    }
    TokenRecord after;
    const CK_RV rv = store.updateToken(
        serial,
        [&](TokenRecord& token) {
            // The maximum is part of the token, so this check has to wait for the record. Both
            // values are checked before either is set: with maxima of 10, "--user 3 --so 11"
            // changes neither counter.
            if ((args.has("user") && user > token.userPin.maxTries) ||
                (args.has("so") && so > token.soPin.maxTries)) {
                error = "tries left cannot exceed the maximum (user " +
                        std::to_string(token.userPin.maxTries) + ", SO " +
                        std::to_string(token.soPin.maxTries) + ")";
                return static_cast<CK_RV>(CKR_ARGUMENTS_BAD);
            }
            if (args.has("user")) {
                token.userPin.triesLeft = static_cast<unsigned>(user);
            }
            if (args.has("so")) {
                token.soPin.triesLeft = static_cast<unsigned>(so);
            }
            // The record is at hand only inside the callback, so a copy is kept for printing the
            // counters, including one that was not changed.
            after = token;
            return static_cast<CK_RV>(CKR_OK);
        },
        nullptr, error);
    if (rv != CKR_OK) {
        return failed(error);
    }
    std::cout << "user " << after.userPin.triesLeft << "/" << after.userPin.maxTries << " so "
              << after.soPin.triesLeft << "/" << after.soPin.maxTries << "\n";
    return kDone;
}

// Handles the "delete" command; delete is a C++ keyword and cannot name a function.
int erase(Store& store, const CommandLine& args) {
    std::string error;
    if (!store.deleteToken(args.positional()[0], error)) {
        return failed(error);
    }
    std::cout << "deleted token " << args.positional()[0] << "\n";
    return kDone;
}

int faults(Store& store, const CommandLine& args) {
    std::string error;
    if (args.has("clear")) {
        // A file that does not exist counts as cleared, so the command can be repeated without an
        // error.
        if (::unlink(store.faultsFile().c_str()) != 0 && errno != ENOENT) {
            return failed("cannot remove " + store.faultsFile().string());
        }
        std::cout << "no faults\n";
        return kDone;
    }
    if (args.positional().empty()) {
        std::string text;
        FileIdentity identity;
        // Only Failed is an error. With any other result the text is printed as it stands, which
        // may be nothing.
        if (readStoreFile(store.faultsFile(), text, identity, error) == ReadResult::Failed) {
            return failed(error);
        }
        std::cout << text;
        return kDone;
    }
    FaultPlan plan;
    const std::string& text = args.positional()[0];
    // Parsing serves only to reject a bad plan. The file receives the text as typed plus a
    // newline, so showing the plan later gives back the same wording.
    if (!FaultPlan::parse(text, plan, error)) {
        return failed(error);
    }
    if (!store.prepare(error) || !writeStoreFile(store.faultsFile(), text + "\n", error)) {
        return failed(error);
    }
    std::cout << "faults set\n";
    return kDone;
}

// Built on the first call and then shared by the lookup and the help text. Rows follow the field
// order of Command: name, usage, options, switches, word limits, handler. An option that a handler
// reads must also be listed in its row, or parse refuses it as unknown.
const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"create",
         "tokensim create SERIAL --label TEXT --pin PIN --so-pin PIN [--min-pin N] [--max-pin N]\n"
         "                [--tries N] [--so-tries N] [--memory BYTES] [--hw-version M.m]\n"
         "                [--fw-version M.m]\n"
         "  Makes a token, not inserted. Defaults: PIN length 4-16, 10 tries each, 65536 bytes.\n"
         "  The PINs are throw-away test values; only their salted hashes are stored.",
         {"label", "pin", "so-pin", "min-pin", "max-pin", "tries", "so-tries", "memory",
          "hw-version", "fw-version"},
         {},
         1,
         1,
         create},
        {"insert",
         "tokensim insert SERIAL [--reader N]\n"
         "  Puts the token into reader N (0-7), or into the first empty reader.",
         {"reader"},
         {},
         1,
         1,
         insert},
        {"remove",
         "tokensim remove SERIAL\n  Takes the token out of its reader.",
         {},
         {},
         1,
         1,
         remove},
        {"list",
         "tokensim list [SERIAL]\n  Shows the readers, the tokens and their objects.",
         {},
         {},
         0,
         1,
         list},
        {"import",
         "tokensim import SERIAL --cert FILE [--key FILE] [--container NAME] [--label TEXT]\n"
         "                [--id HEX]\n"
         "  Stores a certificate (PEM or DER) and, with --key, its unencrypted RSA key pair in\n"
         "  one container. Defaults: a new container name, the subject's common name as label,\n"
         "  the SHA-1 of the modulus as id.",
         {"cert", "key", "container", "label", "id"},
         {},
         1,
         1,
         import},
        {"tries",
         "tokensim tries SERIAL [--user N] [--so N]\n"
         "  Sets the tries left of the user and SO PIN (0 locks it) and shows both counters.",
         {"user", "so"},
         {},
         1,
         1,
         tries},
        {"delete",
         "tokensim delete SERIAL\n  Removes the token and deletes it with its objects.",
         {},
         {},
         1,
         1,
         erase},
        {"faults",
         "tokensim faults [PLAN | --clear]\n"
         "  Sets, shows or clears the fault plan that running modules read from the store,\n"
         "  e.g. \"C_Login:3=0xA0,C_WaitForSlotEvent:*=delay500\" (see README.md).",
         {},
         {"clear"},
         0,
         1,
         faults},
    };
    return all;
}

void printUsage(std::ostream& out) {
    out << "usage: tokensim [--store DIR] COMMAND [ARGS]\n"
           "The store is --store DIR, else $NORVANE_SIM_STORE, else "
           "$XDG_DATA_HOME/norvane-tokensim\n(~/.local/share/norvane-tokensim).\n\n";
    for (const Command& command : commands()) {
        out << command.usage << "\n\n";
    }
}

}  // namespace

int runTokenSim(const std::vector<std::string>& words) {
    std::vector<std::string> rest;
    std::string storeDir;
    // --store is taken out wherever it stands, before or after the command, so no row has to list
    // it. It also means that no option can have the word "--store" as its value.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--store") {
            if (i + 1 == words.size() || !storeDir.empty()) {
                std::cerr << "tokensim: --store needs one directory\n";
                return kBadUsage;
            }
            storeDir = words[++i];
        } else {
            rest.push_back(words[i]);
        }
    }
    if (rest.empty() || rest[0] == "--help" || rest[0] == "help") {
        // Help that was asked for goes to standard output with status 0. Giving no command is a
        // usage mistake, so the same text goes to standard error with status 2.
        printUsage(rest.empty() ? std::cerr : std::cout);
        return rest.empty() ? kBadUsage : kDone;
    }
    const auto& all = commands();
    const auto command =
        std::find_if(all.begin(), all.end(), [&](const Command& c) { return rest[0] == c.name; });
    if (command == all.end()) {
        std::cerr << "tokensim: unknown command \"" << rest[0] << "\" (see tokensim --help)\n";
        return kBadUsage;
    }
    const std::vector<std::string> arguments(rest.begin() + 1, rest.end());
    // Looked for before parsing, so "create --help" works although the serial is missing.
    if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end()) {
        std::cout << "usage: " << command->usage << "\n";
        return kDone;
    }
    CommandLine args;
    std::string error;
    // parse has to come first because it fills the positional words that the other two tests
    // count. It sets error when it fails, so an empty error inside this branch means the number of
    // words was wrong.
    if (!args.parse(arguments, command->options, command->switches, error) ||
        args.positional().size() < command->minWords ||
        args.positional().size() > command->maxWords) {
        std::cerr << "tokensim " << command->name << ": "
                  << (error.empty() ? std::string("wrong number of arguments") : error)
                  << "\nusage: " << command->usage << "\n";
        return kBadUsage;
    }
    // The Store is made only after the command line was accepted, so help and usage mistakes never
    // reach it.
    Store store(storeDir.empty() ? Store::defaultRoot() : std::filesystem::absolute(storeDir));
    return command->run(store, args);
}

}  // namespace simtoken
