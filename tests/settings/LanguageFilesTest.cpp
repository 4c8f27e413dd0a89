// Checks the language files the build packs from lang/en.txt and lang/vi.txt, read back the way
// the program reads them.
#include "settings/LanguageFileDecoder.h"
#include "settings/LanguageTexts.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <set>

namespace {

// One line of a source text file. For "306= Choose", spaced is true and value is "Choose", without
// the space.
struct SourceEntry {
    bool spaced = false;  // written "N= text"
    QString value;
};
using Source = QMap<int, SourceEntry>;

QString sourceDir() {
    return qEnvironmentVariable("TM_SOURCE_DIR");
}
QString binaryDir() {
    return qEnvironmentVariable("TM_BINARY_DIR");
}

// A file that cannot be opened gives the same result as an empty one, so callers have to check for
// emptiness.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lines that do not match the pattern are skipped, and a number that appears twice keeps its last
// text. Only one space after the equals sign is taken off; a second one stays in the value.
Source readSource(const QString& name) {
    Source source;
    static const QRegularExpression entry(QStringLiteral("^(\\d+)=( ?)(.*)$"));
    const QString text = QString::fromUtf8(readAll(sourceDir() + QStringLiteral("/lang/") + name));
    for (QString line : text.split(QLatin1Char('\n'))) {
        // With CR LF line ends the CR is still there after splitting at LF, and it is not part of
        // the text.
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        const auto match = entry.match(line);
        if (match.hasMatch()) {
            source.insert(match.captured(1).toInt(),
                          {!match.captured(2).isEmpty(), match.captured(3)});
        }
    }
    return source;
}

// If the variable or the entry is missing the key is empty, which decipher() refuses, so
// packedText() then returns an empty string.
QByteArray lookupKey() {
    const QSettings keys(qEnvironmentVariable("TM_LANG_KEY_FILE"), QSettings::IniFormat);
    return keys.value(QStringLiteral("keys/tripleDesKey")).toString().toLatin1();
}

QString packedText(const QString& file) {
    const auto plain = LanguageFileDecoder::decipher(
        readAll(binaryDir() + QStringLiteral("/lang/") + file), lookupKey());
    return plain ? LanguageFileDecoder::textOf(*plain) : QString();
}

// The numbers of every constant of TextId, read from its header.
std::set<int> textIdNumbers() {
    // The pattern expects an indented name, an explicit number and a comma, as in "    Name =
    // 12,". The multiline option lets ^ match at each line start. A constant written in another
    // form is not counted.
    std::set<int> numbers;
    static const QRegularExpression constant(QStringLiteral("^\\s+\\w+ = (\\d+),"),
                                             QRegularExpression::MultilineOption);
    const QString header =
        QString::fromUtf8(readAll(sourceDir() + QStringLiteral("/settings/TextId.h")));
    for (const auto& match : constant.globalMatch(header)) {
        numbers.insert(match.captured(1).toInt());
    }
    return numbers;
}

// Collects each percent sign with the character after it, in order: "%d of %s" gives "%d%s". A
// percent sign at the very end of the text gives nothing.
QString formatFields(const QString& text) {
    static const QRegularExpression field(QStringLiteral("%."));
    QString fields;
    for (const auto& match : field.globalMatch(text)) {
        fields += match.captured(0);
    }
    return fields;
}

struct Language {
    const char* source;
    const char* packed;
};
const Language kLanguages[] = {{"en.txt", "dizev_EN.lng"}, {"vi.txt", "dizev_VN.lng"}};

// GoogleTest finds this overload by its name and uses it to show the parameter in its output
// instead of the raw bytes of the struct.
void PrintTo(const Language& language, std::ostream* out) {
    *out << language.packed;
}

class LanguageFilesTest : public ::testing::TestWithParam<Language> {};

TEST_P(LanguageFilesTest, EveryEntryResolvesToItsOwnValue) {
    const Source source = readSource(QString::fromLatin1(GetParam().source));
    const QString text = packedText(QString::fromLatin1(GetParam().packed));
    ASSERT_FALSE(text.isEmpty()) << "packed file missing or not readable with the key";
    ASSERT_FALSE(source.isEmpty());
    for (auto it = source.begin(); it != source.end(); ++it) {
        const QString plainKey = QString::number(it.key()) + QLatin1Char('=');
        // A spaced entry is looked up in both forms: "306=" must return " Choose" and "306= " must
        // return "Choose". Since lookup() takes the first hit anywhere in the text, this also
        // catches a key that occurs inside an earlier entry.
        const QString expected = (it->spaced ? QStringLiteral(" ") : QString()) + it->value;
        EXPECT_EQ(LanguageFileDecoder::lookup(text, plainKey), expected) << it.key();
        if (it->spaced) {
            EXPECT_EQ(LanguageFileDecoder::lookup(text, plainKey + QLatin1Char(' ')), it->value)
                << it.key();
        }
    }
}

TEST_P(LanguageFilesTest, EveryTextIdHasATextUnderItsKey) {
    const QString text = packedText(QString::fromLatin1(GetParam().packed));
    const Source source = readSource(QString::fromLatin1(GetParam().source));
    const std::set<int> numbers = textIdNumbers();
    // Guards against a header whose layout no longer fits the pattern: with few or no numbers
    // found, the loop below would pass while checking next to nothing.
    ASSERT_GT(numbers.size(), 150u);
    for (const int number : numbers) {
        const QString key = LanguageTexts::keyFor(TextId(number));
        // The ticker's address stays empty until the configuration names one: a placeholder
        // would be opened by a click.
        const bool emptyByDesign = number == int(TextId::TickerAddress);
        // Trimmed, so that a text of blanks alone counts as empty.
        EXPECT_EQ(LanguageFileDecoder::lookup(text, key).trimmed().isEmpty(), emptyByDesign)
            << number;
        // The source has to use the form the program asks for: with a space if the key ends in
        // one, without it otherwise. The two kinds named here must have the space whatever their
        // key looks like.
        EXPECT_EQ(source.value(number).spaced, key.endsWith(QLatin1Char(' ')) ||
                                                   number == int(TextId::PersonalKind) ||
                                                   number == int(TextId::EnterpriseKind))
            << "key form of " << number;
    }
    // Compared as whole sets, so a surplus entry fails just as a missing one does.
    EXPECT_EQ(std::set<int>(source.keyBegin(), source.keyEnd()), numbers)
        << "entries without a constant, or constants without an entry";
}

TEST_P(LanguageFilesTest, NavigationCaptionsAreDistinct) {
    // The window finds an item's page by comparing its caption with these texts.
    const Source source = readSource(QString::fromLatin1(GetParam().source));
    std::set<QString> captions;
    // insert() reports false in second if the caption is already there, so the number printed is
    // that of the later duplicate.
    for (const int number : {1, 2, 3, 4, 5, 26, 40, 45, 46, 47, 239, 244, 260, 300}) {
        EXPECT_TRUE(captions.insert(source.value(number).value).second) << number;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageFilesTest, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) {
                             // Takes two characters from position 6, so "dizev_EN.lng" gives "EN".
                             // The full name would not do, since a test name may not contain a
                             // dot; a packed file named by another pattern needs a change here.
                             return std::string(info.param.packed).substr(6, 2);
                         });

TEST(LanguageFiles, ValueFieldsAreThoseTheCallersFill) {
    // The exact sequence of fields per text number. A number not listed yields an empty string
    // from value(), so any percent sign followed by a character in such a text is an error too.
    const QMap<int, QString> fields = {
        {51, QStringLiteral("%d%d")}, {64, QStringLiteral("%s")},  {66, QStringLiteral("%s")},
        {67, QStringLiteral("%d")},   {71, QStringLiteral("%s")},  {284, QStringLiteral("%s")},
        {285, QStringLiteral("%s")},  {286, QStringLiteral("%s")}, {930, QStringLiteral("%s")},
        {931, QStringLiteral("%s")},  {932, QStringLiteral("%s")}, {950, QStringLiteral("%d")},
    };
    for (const Language& language : kLanguages) {
        const Source source = readSource(QString::fromLatin1(language.source));
        // A translation with a field missing, added or of another type would no longer fit the
        // arguments the callers pass; for text 51 that means two numbers.
        for (auto it = source.begin(); it != source.end(); ++it) {
            EXPECT_EQ(formatFields(it->value), fields.value(it.key()))
                << language.source << " text " << it.key();
        }
        // The tries left are appended to text 54, so it must not end in the middle of a word.
        EXPECT_TRUE(source.value(54).value.endsWith(QLatin1Char(' '))) << language.source;
    }
}

// The packer itself: a source it cannot pack leaves no output and says where the problem is.
TEST(LanguagePacker, RefusesSourcesItCannotPackFaithfully) {
    QTemporaryDir dir;
    const QString keyFile = dir.filePath(QStringLiteral("keys.ini"));
    QFile(keyFile).open(QIODevice::WriteOnly);
    {
        // The inner block matters: QSettings writes its changes out at the latest when it is
        // destroyed, and the packer is a separate process that reads the key from disk.
        QSettings keys(keyFile, QSettings::IniFormat);
        keys.setValue(QStringLiteral("keys/tripleDesKey"), QStringLiteral("T3stK1eyT3stK2ey"));
    }
    const struct {
        const char* what;
        QByteArray source;
        const char* message;
    } cases[] = {
        {"same number twice", "1= a\n1= b\n", ":2:"},
        {"not an entry", "1= a\nhello\n", ":2:"},
        {"leading zero", "07=x\n", ":1:"},
        {"key inside another entry", "1=see 2=here\n2=two\n", "2="},
        {"not UTF-8", "1=\xff\xfe\n", "UTF-8"},
    };
    const QString output = dir.filePath(QStringLiteral("out.lng"));
    const QString packer = binaryDir() + QStringLiteral("/bin/tm_lang_pack");
    for (const auto& c : cases) {
        const QString sourceFile = dir.filePath(QStringLiteral("source.txt"));
        QFile file(sourceFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.source);
        file.close();
        QProcess process;
        process.start(packer, {QStringLiteral("--key-file"), keyFile, sourceFile, output});
        // Also false if the packer could not be started, so a missing program is reported here and
        // not as a wrong exit code.
        ASSERT_TRUE(process.waitForFinished(10000)) << c.what;
        EXPECT_EQ(process.exitCode(), 1) << c.what;
        EXPECT_TRUE(process.readAllStandardError().contains(c.message)) << c.what;
        // The output path is the same for all rows, so a file left behind by one row would make
        // the later ones fail as well.
        EXPECT_FALSE(QFile::exists(output)) << c.what;
    }

    QProcess noKey;
    noKey.start(packer, {QStringLiteral("--key-file"), dir.filePath(QStringLiteral("none.ini")),
                         dir.filePath(QStringLiteral("source.txt")), output});
    ASSERT_TRUE(noKey.waitForFinished(10000));
    EXPECT_EQ(noKey.exitCode(), 1);
    EXPECT_FALSE(QFile::exists(output));
}

}  // namespace
