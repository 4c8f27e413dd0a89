/*
 * Keeps the readers table and the token records as files under one root folder. Changes run as
 * read, modify, write under a lock on the store, so two processes cannot overwrite each other's
 * update; plain reads take no lock. The folders' owner and write permissions are checked before
 * file contents are parsed. Each read also hands back a file identity, which belongs to the
 * contents returned with it.
 */
#include "testbed/token-module/store/Store.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace simtoken {

namespace {

bool makePrivateDirectory(const std::filesystem::path& dir, std::string& error) {
    // An existing path is accepted here whatever its mode, since 0700 applies only to a folder
    // made by this call. The owner and mode of an older folder are left to foldersAreSafe.
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        if (std::filesystem::is_directory(dir)) {
            return true;
        }
        error = dir.string() + " is not a directory";
        return false;
    }
    error = "cannot create " + dir.string() + ": " + std::strerror(errno);
    return false;
}

}  // namespace

std::filesystem::path Store::defaultRoot() {
    const char* store = std::getenv("NORVANE_SIM_STORE");
    if (store != nullptr && *store != '\0') {
        return std::filesystem::absolute(store);
    }
    // A relative XDG_DATA_HOME is ignored, while a relative NORVANE_SIM_STORE is resolved against
    // the current directory.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') {
        return std::filesystem::path(dataHome) / "norvane-tokensim";
    }
    // HOME counts only when absolute; otherwise the home folder comes from the user database, and
    // "/" is used if the user has no entry there.
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry != nullptr ? entry->pw_dir : "/";
    }
    return std::filesystem::path(home) / ".local" / "share" / "norvane-tokensim";
}

bool Store::prepare(std::string& error) const {
    std::error_code ec;
    // The error code is not looked at: if the parents could not be made, the mkdir of the root
    // fails next and reports the reason. The root has to come before "tokens", which lies inside
    // it.
    std::filesystem::create_directories(root_.parent_path(), ec);
    return makePrivateDirectory(root_, error) && makePrivateDirectory(root_ / "tokens", error) &&
           foldersAreSafe(error);
}

bool Store::foldersAreSafe(std::string& error) const {
    for (const std::filesystem::path& dir : {root_, root_ / "tokens"}) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) {
            // A folder that does not exist yet passes, so a store that is still to be created is
            // no error.
            if (errno == ENOENT) {
                continue;
            }
            error = "cannot look at the store folder " + dir.string() + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            error = dir.string() + " is not a directory";
            return false;
        }
        if (st.st_uid != ::geteuid()) {
            error = "the store folder " + dir.string() + " belongs to another user";
            return false;
        }
        // Only write bits count: mode 0755 passes, 0775 is refused. stat follows symbolic links,
        // so the mode and owner are those of the folder a link leads to.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            error = "the store folder " + dir.string() +
                    " is writable by group or others (chmod go-w makes it private)";
            return false;
        }
    }
    return true;
}

bool Store::readReaders(SlotTable& table, FileIdentity& identity, std::string& error) const {
    std::string text;
    switch (readStoreFile(readersFile(), text, identity, error)) {
        case ReadResult::Missing:
            // Without a readers file the store has the default number of readers, all empty.
            table = SlotTable();
            return true;
        case ReadResult::Failed:
            return false;
        case ReadResult::Read:
            break;
    }
    if (!foldersAreSafe(error)) {
        // No identity: the folders are looked at again at the next read, so a repaired store
        // is seen at once.
        identity = {};
        return false;
    }
    if (!SlotTable::parse(text, table, error)) {
        error = readersFile().string() + " is damaged (" + error + ")";
        return false;
    }
    // Repeats are cleared in memory only; the file keeps them until the next rewriteReaders saves
    // the table.
    for (const std::string& dropped : table.dropRepeatedTokens()) {
        std::fprintf(stderr, "norvane-tokensim store: %s: %s\n", readersFile().c_str(),
                     dropped.c_str());
    }
    return true;
}

bool Store::updateReaders(const std::function<bool(SlotTable&, std::string&)>& change,
                          std::string& error) {
    if (!prepare(error)) {
        return false;
    }
    StoreLock lock(lockFile());
    if (!lock.held()) {
        error = lock.error();
        return false;
    }
    return rewriteReaders(change, error);
}

// Expects the caller to hold the store lock, so that nothing changes the file between the read and
// the write. Nothing is written when the read fails or the change returns false.
bool Store::rewriteReaders(const std::function<bool(SlotTable&, std::string&)>& change,
                           std::string& error) {
    SlotTable table;
    FileIdentity identity;
    if (!readReaders(table, identity, error) || !change(table, error)) {
        return false;
    }
    return writeStoreFile(readersFile(), table.format(), error);
}

Store::TokenState Store::readToken(const std::string& serial, TokenRecord& token,
                                   FileIdentity& identity, std::string& error) const {
    // The serial becomes part of a path, so it is checked before tokenFile is used.
    if (!isValidSerial(serial)) {
        error = "not a token serial: " + serial;
        return TokenState::Missing;
    }
    std::string text;
    switch (readStoreFile(tokenFile(serial), text, identity, error)) {
        case ReadResult::Missing:
            error = "no token " + serial;
            return TokenState::Missing;
        case ReadResult::Failed:
            return TokenState::Damaged;
        case ReadResult::Read:
            break;
    }
    if (!foldersAreSafe(error)) {
        // Clearing the identity, as in readReaders, keeps this refusal from being tied to the
        // file's present state.
        identity = {};
        return TokenState::Damaged;
    }
    // The serial inside the record must match the file name, so a token file copied under another
    // name is refused as damaged.
    if (!parseToken(text, token, error) || token.serial != serial) {
        error = "token file " + tokenFile(serial).string() + " is damaged (" +
                (error.empty() ? std::string("serial mismatch") : error) + ")";
        return TokenState::Damaged;
    }
    return TokenState::Read;
}

// Runs the change on a fresh copy of the record under the lock and returns the change's own
// result. A missing and a damaged token both give CKR_TOKEN_NOT_PRESENT, with the difference only
// in the error text.
CK_RV Store::updateToken(const std::string& serial,
                         const std::function<CK_RV(TokenRecord&)>& change, TokenAfter* after,
                         std::string& error) {
    StoreLock lock(lockFile());
    if (!lock.held()) {
        error = lock.error();
        return CKR_DEVICE_ERROR;
    }
    TokenRecord token;
    FileIdentity identity;
    if (readToken(serial, token, identity, error) != TokenState::Read) {
        return CKR_TOKEN_NOT_PRESENT;
    }
    const TokenRecord before = token;
    const CK_RV rv = change(token);
    // Saving depends on whether the record differs, not on rv, so a change that reports failure
    // still keeps what it altered. An unchanged record causes no write.
    if (!(token == before)) {
        if (!writeStoreFile(tokenFile(serial), formatToken(token), error)) {
            return CKR_DEVICE_ERROR;
        }
        // Writing gives the file a new state, so the identity is taken again while the lock is
        // still held; it then matches the record handed out in after.
        identity = identityOf(tokenFile(serial));
    }
    if (after != nullptr) {
        after->valid = true;
        after->token = std::move(token);
        after->identity = identity;
    }
    return rv;
}

bool Store::createToken(const TokenRecord& token, std::string& error) {
    if (!isValidSerial(token.serial)) {
        error = "not a token serial: " + token.serial;
        return false;
    }
    if (!prepare(error)) {
        return false;
    }
    StoreLock lock(lockFile());
    if (!lock.held()) {
        error = lock.error();
        return false;
    }
    // The test for an existing token is made under the lock, so two callers creating the same
    // serial cannot both pass it.
    if (identityOf(tokenFile(token.serial)).exists()) {
        error = "token " + token.serial + " exists already";
        return false;
    }
    return writeStoreFile(tokenFile(token.serial), formatToken(token), error);
}

bool Store::deleteToken(const std::string& serial, std::string& error) {
    if (!isValidSerial(serial) || !identityOf(tokenFile(serial)).exists()) {
        error = "no token " + serial;
        return false;
    }
    if (!foldersAreSafe(error)) {
        return false;
    }
    StoreLock lock(lockFile());
    if (!lock.held()) {
        error = lock.error();
        return false;
    }
    // The reader is emptied before the file is deleted, so a failure in between leaves a token
    // that is in no reader, not a reader naming a token that is gone. One lookup is enough because
    // readReaders has already cleared repeats. rewriteReaders is called directly since the lock is
    // already held.
    const bool takenOut = rewriteReaders(
        [&](SlotTable& table, std::string&) {
            const int reader = table.readerOf(serial);
            if (reader >= 0) {
                table.readers[static_cast<std::size_t>(reader)] = ReaderSlot();
            }
            return true;
        },
        error);
    if (!takenOut) {
        return false;
    }
    if (::unlink(tokenFile(serial).c_str()) != 0) {
        error = "cannot delete " + tokenFile(serial).string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::vector<std::string> Store::tokenSerials() const {
    std::vector<std::string> serials;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty list and no exception.
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "tokens", ec)) {
        const std::string name = entry.path().filename().string();
        // Files whose names cannot be serials are passed over. Contents are not read, so a damaged
        // token is listed too.
        if (isValidSerial(name)) {
            serials.push_back(name);
        }
    }
    std::sort(serials.begin(), serials.end());
    return serials;
}

}  // namespace simtoken
