#include "settings/TextFormat.h"

namespace {

// Copies text with its fields of the given kinds replaced by the values in order; "%%" is a
// percent sign, other fields stay as they are, values without a field are dropped.
template <typename Values, typename Format>
QString fill(const QString& text, QStringView kinds, const Values& values, Format format) {
    QString out;
    auto next = values.begin();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%') && i + 1 < text.size()) {
            const QChar kind = text.at(i + 1);
            if (kind == QLatin1Char('%')) {
                out += c;
                ++i;
                continue;
            }
            if (kinds.contains(kind) && next != values.end()) {
                out += format(*next++);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace

QString fillNumbers(const QString& text, std::initializer_list<long long> numbers) {
    return fill(text, u"diu", numbers, [](long long n) { return QString::number(n); });
}

QString fillTexts(const QString& text, std::initializer_list<QString> values) {
    return fill(text, u"s", values, [](const QString& value) { return value; });
}
