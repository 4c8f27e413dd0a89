#include "settings/LanguageTextStore.h"

#include "platform/PrivateDirectory.h"
#include "platform/RegularFile.h"
#include "settings/LanguageFileDecoder.h"

#include <fcntl.h>

#include <cstdio>

namespace {

// Far beyond any real language file; keeps a wrong file from filling the memory.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

const QString kWorkingFile = QStringLiteral("temp.lng");

// The text of the language file, deciphered into the working copy and read back from there;
// empty with the reason in *problem when any step fails.
QString readThroughWorkingCopy(const LanguageTextStore::Source& source, QString* problem) {
    // The name comes from the installation: whatever sits there, a FIFO, a device or a link, must
    // neither stall nor flood the program.
    const auto installed =
        RegularFile::read(AT_FDCWD, source.file, source.file, kMaxFileBytes, {}, problem);
    if (!installed) {
        return {};
    }
    const auto plain = LanguageFileDecoder::decipher(*installed, source.tripleDesKey);
    if (!plain) {
        *problem = QStringLiteral("%1 is not a language file for this key").arg(source.file);
        return {};
    }
    if (!PrivateDirectory::writeFile(kWorkingFile, *plain, problem)) {
        return {};
    }
    const auto copy = PrivateDirectory::readFile(kWorkingFile, kMaxFileBytes, problem);
    return copy ? LanguageFileDecoder::textOf(*copy) : QString();
}

}  // namespace

LanguageTextStore::LanguageTextStore(SourceProvider source) : source_(std::move(source)) {}

QString LanguageTextStore::text(const QString& key) {
    return LanguageFileDecoder::lookup(loadedText(), key);
}

QString LanguageTextStore::loadedText() {
    // Loads are serialised; once loaded the text is only read (copies share it).
    const std::lock_guard lock(mutex_);
    if (text_.isEmpty()) {
        text_ = load();
    }
    return text_;
}

QString LanguageTextStore::load() {
    QString problem;
    const QString loaded = readThroughWorkingCopy(source_(), &problem);
    // Lookups retry a failed load; one line per new reason keeps standard error readable.
    if (!problem.isEmpty() && problem != lastProblem_) {
        std::fprintf(stderr, "norvane token manager: language texts: %s\n",
                     problem.toLocal8Bit().constData());
    }
    lastProblem_ = problem;
    return loaded;
}
