#pragma once

#include "testbed/token-module/store/SlotTable.h"
#include "testbed/token-module/store/StoreFile.h"
#include "testbed/token-module/store/TokenRecord.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace simtoken {

// The store directory that the module and tokensim share:
//   lock               taken by every writer for a read-modify-write
//   readers            the readers and the token inserted into each
//   faults             optional fault plan (see README.md)
//   tokens/SERIAL      one file per token
// Every file is replaced whole by writeStoreFile, so readers never need the lock.
class Store {
public:
    explicit Store(std::filesystem::path root) : root_(std::move(root)) {}

    // NORVANE_SIM_STORE, else $XDG_DATA_HOME/norvane-tokensim, else
    // ~/.local/share/norvane-tokensim.
    static std::filesystem::path defaultRoot();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path readersFile() const { return root_ / "readers"; }
    std::filesystem::path faultsFile() const { return root_ / "faults"; }
    std::filesystem::path tokenFile(const std::string& serial) const {
        return root_ / "tokens" / serial;
    }

    // Creates the store's directories, readable by the owner only; fails on folders that are
    // not safe (see foldersAreSafe).
    bool prepare(std::string& error) const;
    // The store decides which tokens every client sees and holds their keys: its folders must
    // belong to this user and be writable by nobody else. Folders not made yet are safe.
    bool foldersAreSafe(std::string& error) const;

    // A store without a readers file has the default empty readers. A token that is in two
    // readers stays in the first one only (reported on standard error).
    bool readReaders(SlotTable& table, FileIdentity& identity, std::string& error) const;
    // Under the lock: reads the readers, lets change() alter them (false: nothing is written,
    // change() says why in error) and writes them back.
    bool updateReaders(const std::function<bool(SlotTable&, std::string&)>& change,
                       std::string& error);

    // Damaged also stands for a token file in folders that are not safe.
    enum class TokenState { Read, Missing, Damaged };
    TokenState readToken(const std::string& serial, TokenRecord& token, FileIdentity& identity,
                         std::string& error) const;

    // What updateToken leaves behind: the token as it is now on disk.
    struct TokenAfter {
        bool valid = false;  // false when the token could not be read or written
        TokenRecord token;
        FileIdentity identity;
    };
    // Under the lock: reads the token, lets change() alter it and writes it when it changed,
    // whatever change() answers (a wrong PIN answers CKR_PIN_INCORRECT and still spends a try).
    // CKR_TOKEN_NOT_PRESENT when the token cannot be read, CKR_DEVICE_ERROR when it cannot be
    // written; error then says why.
    CK_RV updateToken(const std::string& serial, const std::function<CK_RV(TokenRecord&)>& change,
                      TokenAfter* after, std::string& error);

    // Fails when a token with the serial exists.
    bool createToken(const TokenRecord& token, std::string& error);
    // Takes the token out of its reader first.
    bool deleteToken(const std::string& serial, std::string& error);
    std::vector<std::string> tokenSerials() const;

private:
    std::filesystem::path lockFile() const { return root_ / "lock"; }
    // updateReaders with the lock already held.
    bool rewriteReaders(const std::function<bool(SlotTable&, std::string&)>& change,
                        std::string& error);

    std::filesystem::path root_;
};

}  // namespace simtoken
