#include "settings/LanguageTextStore.h"

#include "platform/PrivateDirectory.h"
#include "settings/LanguageFileDecoder.h"

#include <QFile>

#include <cstdio>

namespace {

// Far beyond any real language file; keeps a wrong file from filling the memory.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

const QString kWorkingFile = QStringLiteral("temp.lng");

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
    const Source source = source_();
    QString problem;
    QString loaded;
    QFile file(source.file);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("cannot read %1").arg(source.file);
    } else if (file.size() > kMaxFileBytes) {
        problem = QStringLiteral("%1 is too large for a language file").arg(source.file);
    } else if (const auto plain =
                   LanguageFileDecoder::decipher(file.readAll(), source.tripleDesKey);
               !plain) {
        problem = QStringLiteral("%1 is not a language file for this key").arg(source.file);
    } else if (QString error; !PrivateDirectory::writeFile(kWorkingFile, *plain, &error)) {
        problem = error;
    } else if (const auto copy = PrivateDirectory::readFile(kWorkingFile, kMaxFileBytes, &error);
               !copy) {
        problem = error;
    } else {
        loaded = LanguageFileDecoder::textOf(*copy);
    }

    // Lookups retry a failed load; one line per new reason keeps standard error readable.
    if (!problem.isEmpty() && problem != lastProblem_) {
        std::fprintf(stderr, "norvane token manager: language texts: %s\n",
                     problem.toLocal8Bit().constData());
    }
    lastProblem_ = problem;
    return loaded;
}
