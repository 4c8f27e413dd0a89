#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>

// The deciphered text of one language file, loaded on the first lookup that finds the file
// readable and then kept: a failed or empty load is tried again by the next lookup, a successful
// one holds for the store's life. LanguageTexts keeps one for the whole process.
class LanguageTextStore {
public:
    // Where the language file is and the key it is enciphered with; asked at every load attempt.
    struct Source {
        QString file;
        QByteArray tripleDesKey;
    };
    using SourceProvider = std::function<Source()>;

    explicit LanguageTextStore(SourceProvider source);

    // The value of the first entry found for key (see LanguageFileDecoder::lookup); empty when
    // the key is not found or nothing could be loaded.
    QString text(const QString& key);

private:
    QString loadedText();
    QString load();

    SourceProvider source_;
    std::mutex mutex_;
    QString text_;
    QString lastProblem_;
};
