/*
 * Stores the outcome of a synchronisation as one line of text, the UTC time, a space and the
 * result number, and reads it back. record and read share this format, so a change to one needs
 * the same change in the other.
 */
#include "sync/LastSynchronisation.h"

#include "platform/PrivateDirectory.h"

namespace LastSynchronisation {

namespace {

const QString kFileName = QStringLiteral("last-synchronisation");

}  // namespace

QString resultText(Result result) {
    switch (result) {
        case Result::Done:
            return QStringLiteral("the service answered");
        case Result::Refused:
            return QStringLiteral("the service refused the request");
        case Result::Unreachable:
            return QStringLiteral("the service could not be reached");
    }
    return QString();
}

void record(CallVerdict verdict, const std::stop_token& stop) {
    if (stop.stop_requested()) {
        return;
    }
    // The starting value stands for both verdicts that bring no usable answer.
    Result result = Result::Unreachable;
    switch (verdict) {
        case CallVerdict::Done:
            result = Result::Done;
            break;
        case CallVerdict::Refused:
            result = Result::Refused;
            break;
        case CallVerdict::TransportFailure:
        case CallVerdict::NoResult:
            break;
    }
    // The ISO form contains no space, so read can split the line into exactly two fields, and its
    // closing "Z" makes the parsed time UTC again.
    const QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1() + ' ' +
                            QByteArray::number(int(result)) + '\n';
    PrivateDirectory::writeFile(kFileName, line);
}

std::optional<Outcome> read() {
    const std::optional<QByteArray> content = PrivateDirectory::readFile(kFileName, 256);
    if (!content) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = content->trimmed().split(' ');
    if (fields.size() != 2) {
        return std::nullopt;
    }
    Outcome outcome;
    outcome.time = QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODate);
    bool number = false;
    const int code = fields[1].toInt(&number);
    // The range is checked before the cast, so a 3 is rejected. The upper bound is the last
    // enumerator, and a result added after it would be refused until this bound is moved.
    if (!outcome.time.isValid() || !number || code < 0 || code > int(Result::Unreachable)) {
        return std::nullopt;
    }
    outcome.result = Result(code);
    return outcome;
}

}  // namespace LastSynchronisation
