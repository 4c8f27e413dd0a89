#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <memory>

// A PIN, an SO PIN, an unlock code or a private-key text. The bytes live in a buffer of their own
// that is never shared with another object and is wiped when the secret goes; copies are made
// only on purpose, with copy(). Anything that must see the bytes gets a view of them.
class Secret {
public:
    Secret() = default;
    // A secret holding a copy of the bytes; the caller wipes its own buffer.
    explicit Secret(QByteArrayView bytes);
    // Takes the bytes over and wipes the buffer they came in, which is left empty. A buffer still
    // shared with another QByteArray is left to that other owner.
    static Secret take(QByteArray& bytes);
    // The UTF-8 bytes of a text typed by the holder; the text's buffer is wiped the same way.
    static Secret takeText(QString& text);

    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret();

    Secret copy() const { return Secret(view()); }
    void clear();

    const char* data() const { return bytes_.get(); }
    qsizetype size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    QByteArrayView view() const { return QByteArrayView(bytes_.get(), size_); }
    // The number of characters of the UTF-8 text, without a decoded copy.
    qsizetype characterCount() const;

    // Compares the whole length whatever the first difference.
    bool operator==(const Secret& other) const;

private:
    std::unique_ptr<char[]> bytes_;
    qsizetype size_ = 0;
};

// Wipes a buffer that held a secret, in place, when nobody else shares it.
void wipeBytes(QByteArray& bytes);
void wipeText(QString& text);
