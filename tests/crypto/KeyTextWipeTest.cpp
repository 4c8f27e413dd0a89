// Private-key texts leave nothing behind: every heap block that is freed while a key text is
// decoded or encoded is looked at before it goes back to the allocator, and none may still hold a
// piece of the text or of the key. This program replaces free() and realloc() for the whole
// process, so it runs on its own and not under the sanitizers.
#include "crypto/Base64Text.h"
#include "crypto/KeyText.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

extern "C" {
void __libc_free(void* block);
void* __libc_malloc(size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {

// What the freed blocks are searched for, while a test watches.
std::vector<QByteArray> needles;
std::atomic<bool> watching{false};
std::atomic<int> leaks{0};

void inspect(void* block) {
    if (!watching || block == nullptr) {
        return;
    }
    const size_t size = malloc_usable_size(block);
    for (const QByteArray& needle : needles) {
        if (memmem(block, size, needle.constData(), size_t(needle.size())) != nullptr) {
            ++leaks;
        }
    }
}

}  // namespace

extern "C" void free(void* block) {
    inspect(block);
    __libc_free(block);
}

// A block that realloc moves is freed inside the allocator, out of sight of free().
extern "C" void* realloc(void* block, size_t size) {
    if (!watching || block == nullptr) {
        return __libc_realloc(block, size);
    }
    void* moved = size > 0 ? __libc_malloc(size) : nullptr;
    if (size > 0 && moved == nullptr) {
        return nullptr;
    }
    if (moved != nullptr) {
        std::memcpy(moved, block, std::min(size, malloc_usable_size(block)));
    }
    inspect(block);
    __libc_free(block);
    return moved;
}

namespace {

QByteArray utf16Of(const QByteArray& latin1) {
    const QString text = QString::fromLatin1(latin1);
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

class KeyTextWipe : public ::testing::Test {
protected:
    void SetUp() override {
        key = QByteArray(700, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(key.data()),
                                              key.size() / 4);
        base64 = key.toBase64();
        hex = key.toHex();
        // Pieces from inside a line of 64, in 8-bit and in UTF-16 form.
        for (const QByteArray& text : {base64, hex}) {
            needles.push_back(text.mid(70, 24));
            needles.push_back(utf16Of(text.mid(70, 24)));
        }
        needles.push_back(key.mid(100, 24));
        leaks = 0;
    }
    void TearDown() override {
        watching = false;
        needles.clear();
    }

    // Runs the work with every freed block watched; the number of blocks that held a piece.
    template <typename Work>
    int leaksOf(Work&& work) {
        leaks = 0;
        watching = true;
        work();
        watching = false;
        return leaks;
    }

    static QByteArray withLineBreaks(const QByteArray& text) {
        QByteArray lines;
        for (qsizetype at = 0; at < text.size(); at += 64) {
            lines += text.mid(at, 64) + "\r\n";
        }
        return lines;
    }

    QByteArray key;
    QByteArray base64;
    QByteArray hex;
};

TEST_F(KeyTextWipe, DecodingForImportWipesEveryCopy) {
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"PEM", "-----BEGIN PRIVATE KEY-----\r\n" + withLineBreaks(base64) +
                    "-----END PRIVATE KEY-----\r\n"},
        {"Base64 in lines", withLineBreaks(base64)},
        {"Base64 on one line", base64},
        {"hexadecimal", hex},
        {"hexadecimal with spaces", key.toHex(' ').toUpper()},
        {"DER", key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool decodedRight = false;
        EXPECT_EQ(leaksOf([&] {
                      const Secret decoded = KeyText::decode(c.text);
                      decodedRight = decoded.view() == QByteArrayView(key);
                  }),
                  0);
        EXPECT_TRUE(decodedRight);
    }
}

TEST_F(KeyTextWipe, Base64TextLeavesOnlyItsResult) {
    const QString pem = QStringLiteral("-----BEGIN PRIVATE KEY-----\r\n") +
                        QString::fromLatin1(withLineBreaks(base64)) +
                        QStringLiteral("-----END PRIVATE KEY-----\r\n");
    std::optional<QByteArray> decoded;
    EXPECT_EQ(leaksOf([&] { decoded = Base64Text::decodeArmoured(pem); }), 0);
    EXPECT_EQ(decoded, key);

    QString encoded;
    EXPECT_EQ(leaksOf([&] { encoded = Base64Text::encodeWithLineBreaks(key); }), 0);
    EXPECT_EQ(encoded, QString::fromLatin1(withLineBreaks(base64)));
}

}  // namespace
