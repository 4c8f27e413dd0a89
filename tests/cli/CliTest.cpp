// norvane-token as a script meets it: a process on the simulated token, its output and its exit
// code.
#include "settings/RemoteConfiguration.h"
#include "tests/config/DownloadArea.h"
#include "tests/service/ReferenceServiceProcess.h"
#include "tests/testbed/OcspResponder.h"
#include "tests/testbed/TestbedTools.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <functional>

#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// SetUp creates and inserts this token, and the sync tests use the same serial as the key under
// which the reference service queues work. The report test removes it and makes a token of its
// own.
const QString kSerial = QStringLiteral("CLI1");
// The user PIN the token starts with. The inputs in the tests and in the table spell it out as
// 1234, so the constant and those literals have to change together.
const QString kPin = QStringLiteral("1234");

// With TM_BINARY_DIR unset this is an empty string and the program would be looked for under /bin
// at the root, so whatever starts the tests has to set the variable to the build directory.
QString binaryDir() {
    return qEnvironmentVariable("TM_BINARY_DIR");
}

// A run that did not start or timed out leaves both texts empty. A crashed run keeps what it had
// printed, so that a failing check can show it, but its exit code stays -1.
struct CliRun {
    int exitCode = -1;  // -1: did not start, crashed or ran past its time
    QString out;
    QString err;
};

// GoogleTest makes a new fixture object for each test, so each has its own temporary directory,
// installation, store and token, and tries spent or PINs changed in one test do not reach another.
// The set-ups are public because the table outside the class takes pointers to them.
class CliTest : public ::testing::Test {
public:
    // Set-ups for the table of bad inputs.
    void lockPin() {
        // Sets the tries left to 0 straight in the simulated store, which spares the three wrong
        // PINs a real lock would take. The program under test then meets a PIN that is already
        // locked.
        tokensim({QStringLiteral("tries"), kSerial, QStringLiteral("--user"), QStringLiteral("0")});
    }
    // Afterwards the program finds no token and ends with exit code 4. The report test also calls
    // it, so that its own token is the one being reported.
    void removeToken() { tokensim({QStringLiteral("remove"), kSerial}); }

protected:
    // The directories come before the token, because the simulator writes into the store, and the
    // token is created before it is inserted.
    void SetUp() override {
        ASSERT_TRUE(work_.isValid());
        pki_ = ReferenceServiceProcess::pkiDirectory();
        // Port 9 on the loopback: nothing answers there.
        writeInstall(QStringLiteral("127.0.0.1:9"));
        ASSERT_TRUE(QDir().mkpath(home()));
        ASSERT_TRUE(QDir().mkdir(store()));
        // Owner access only, whatever the umask made of the new directory.
        QFile::setPermissions(store(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // User and SO PIN get different numbers of tries, 3 and 5, so a report that mixed up the
        // two counters would show. The tests count from these values: one wrong user PIN must
        // leave 2.
        tokensim({QStringLiteral("create"), kSerial, QStringLiteral("--label"),
                  QStringLiteral("CLI token"), QStringLiteral("--pin"), kPin,
                  QStringLiteral("--so-pin"), QStringLiteral("87654321"), QStringLiteral("--tries"),
                  QStringLiteral("3"), QStringLiteral("--so-tries"), QStringLiteral("5")});
        tokensim({QStringLiteral("insert"), kSerial});
    }

    // The installation, with the language files and the test PKI that the reference service's
    // certificate comes from.
    void writeInstall(const QString& serviceHost,
                      const QString& downloadHost = QStringLiteral("127.0.0.1:9")) {
        // SetUp calls this with a closed port, and tests with a real service call it again,
        // because the service's port is known only once it has started. The program reads the
        // settings at each run, so the second call has to come before the first run that needs the
        // service.
        const ProgramRun install =
            runProgram(testbedCaScript(QStringLiteral("write-install")),
                       {work_.filePath(QStringLiteral("install")), QStringLiteral("--service-host"),
                        serviceHost, QStringLiteral("--download-host"), downloadHost,
                        QStringLiteral("--lang-dir"), binaryDir() + QStringLiteral("/lang"),
                        QStringLiteral("--pki"), pki_});
        ASSERT_EQ(install.exitCode, 0) << install.err.toStdString();
    }

    // The download area's server certificate comes from another test PKI: the install trusts its
    // authorities beside the service's.
    void trustDownloadArea() {
        // Append mode keeps the authorities already in the bundle; a PEM file may hold many
        // certificates one after the other. The tests call this after their last writeInstall, so
        // that the addition goes into the bundle the program will read.
        QFile bundle(install() + QStringLiteral("/pki/ca-bundle.pem"));
        QFile extra(DownloadArea::caBundle());
        ASSERT_TRUE(bundle.open(QIODevice::Append) && extra.open(QIODevice::ReadOnly));
        bundle.write(extra.readAll());
    }

    QString install() const { return work_.filePath(QStringLiteral("install")); }
    QString store() const { return work_.filePath(QStringLiteral("store")); }
    QString home() const { return work_.filePath(QStringLiteral("home")); }

    // A failed ASSERT leaves only the void function it stands in. Here the failure is recorded
    // against the test, while the calling code carries on with its next line.
    void tokensim(const QStringList& arguments) {
        ASSERT_TRUE(runTokensim(store(), arguments)) << arguments.join(u' ').toStdString();
    }

    // The program with the installation and the store; `input` on its standard input, which
    // --pin-fd 0 reads. It runs in a session of its own, so it has no terminal to ask.
    CliRun run(const QStringList& arguments, const QByteArray& input = {}, bool withModule = true) {
        QProcess process;
        // Without a new session the child would inherit the terminal the tests were started from,
        // and a change-pin without --pin-fd would wait there for someone to type. The table's
        // NoTerminalToAsk row depends on this. The call can succeed because a freshly forked child
        // does not lead a process group.
        start(process, arguments, withModule, [] { ::setsid(); });
        return finish(process, input);
    }

    // Environment and modifier have to be set before process.start(), which is when QProcess uses
    // them. `inChild` runs in the child between fork and exec, so it may make only calls that are
    // allowed there, such as setsid and open; it must not allocate memory or take locks.
    void start(QProcess& process, const QStringList& arguments, bool withModule,
               const std::function<void()>& inChild) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME points into the temporary directory and XDG_CACHE_HOME is removed, so a cache path
        // formed by the XDG rules falls under the test's own home and neither reads nor changes
        // the developer's cache.
        env.insert(QStringLiteral("HOME"), home());
        env.remove(QStringLiteral("XDG_CACHE_HOME"));
        env.insert(QStringLiteral("NORVANE_TM_SETTINGS"),
                   work_.filePath(QStringLiteral("install/product.ini")));
        env.insert(QStringLiteral("NORVANE_SIM_STORE"), store());
        // Replaces the inherited library search path with a directory in which the tests put no
        // library. The table's ModuleMissing row uses this to get exit code 3.
        if (!withModule) {
            env.insert(QStringLiteral("LD_LIBRARY_PATH"), work_.path());
        }
        process.setProcessEnvironment(env);
        process.setChildProcessModifier(inChild);
        process.start(binaryDir() + QStringLiteral("/bin/norvane-token"), arguments);
    }

    // Completes what start() began, and is separate from it so that the terminal test can talk to
    // the running program in between.
    static CliRun finish(QProcess& process, const QByteArray& input) {
        CliRun result;
        if (!process.waitForStarted(10000)) {
            return result;
        }
        process.write(input);
        // Gives the program an end of file after the input. Without it, a program that wants a
        // second PIN line after "1234\n" would wait until the time limit instead of reporting that
        // the input ended.
        process.closeWriteChannel();
        // A program that hangs is killed and then waited for, so that no running process is left
        // when the QProcess is destroyed. The result goes back with exit code -1, which no test
        // expects, so the hang shows as a failure.
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        // After a crash exitCode() has no meaning, so the -1 is left in place.
        if (process.exitStatus() == QProcess::NormalExit) {
            result.exitCode = process.exitCode();
        }
        return result;
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Text that does
    // not parse gives an empty object, whose members read as missing, so the caller's own checks
    // then fail too instead of crashing.
    QJsonObject json(const CliRun& result) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(result.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << result.out.toStdString();
        return document.object();
    }

    // Asks with a separate info run and gives no PIN, so counting the tries does not spend one. A
    // missing value comes back as -1, which differs from a locked PIN's 0.
    int userTriesLeft() {
        const CliRun info = run({QStringLiteral("info"), QStringLiteral("--json")});
        EXPECT_EQ(info.exitCode, 0) << info.err.toStdString();
        return json(info)[QStringLiteral("userPin")][QStringLiteral("triesLeft")].toInt(-1);
    }

    QTemporaryDir work_;
    QString pki_;
};

TEST_F(CliTest, InfoShowsModuleReadersTokenAndTriesAsTextAndJson) {
    const CliRun text = run({QStringLiteral("info")});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    EXPECT_TRUE(text.err.isEmpty()) << text.err.toStdString();
    // The checks on the text include the padding after the colon and the end of the line, so a
    // change to the column width has to be made here as well.
    EXPECT_TRUE(text.out.contains(QStringLiteral("Serial number:     CLI1\n")));
    EXPECT_TRUE(text.out.contains(QStringLiteral("Label:             CLI token\n")));
    EXPECT_TRUE(text.out.contains(QStringLiteral("User PIN tries:    3 of 3\n")));
    EXPECT_TRUE(text.out.contains(QStringLiteral("(token present)")));

    const CliRun document = run({QStringLiteral("info"), QStringLiteral("--json")});
    ASSERT_EQ(document.exitCode, 0) << document.err.toStdString();
    const QJsonObject info = json(document);
    EXPECT_EQ(info[QStringLiteral("token")][QStringLiteral("serialNumber")].toString(), kSerial);
    // The PIN length is a string in the JSON while the tries left are numbers. toInt() on the
    // string would give 0, so the two are read differently on purpose.
    EXPECT_EQ(info[QStringLiteral("token")][QStringLiteral("minPinLength")].toString(),
              QStringLiteral("4"));
    EXPECT_EQ(info[QStringLiteral("userPin")][QStringLiteral("triesLeft")].toInt(), 3);
    EXPECT_EQ(info[QStringLiteral("soPin")][QStringLiteral("triesLeft")].toInt(), 5);
    const QJsonArray readers = info[QStringLiteral("readers")].toArray();
    // The simulator offers two readers and the inserted token sits in the first. The size is
    // asserted because the next lines index both entries.
    ASSERT_EQ(readers.size(), 2);
    EXPECT_TRUE(readers[0][QStringLiteral("tokenPresent")].toBool());
    EXPECT_FALSE(readers[1][QStringLiteral("tokenPresent")].toBool());
    EXPECT_FALSE(
        info[QStringLiteral("module")][QStringLiteral("description")].toString().isEmpty());
}

TEST_F(CliTest, CertsListsTheCertificateWithValidityStatusContainerAndKeys) {
    // The responder's port is closed: the issuer is known, so the check runs and gets no answer.
    const QString certificate =
        issueHolderCertificate(pki_, work_.path(), {QStringLiteral("http://127.0.0.1:9/")});
    ASSERT_FALSE(certificate.isEmpty());
    // The private key lies beside the certificate under the same name, with .key in place of .pem.
    QString key = certificate;
    key.replace(QStringLiteral(".pem"), QStringLiteral(".key"));
    tokensim({QStringLiteral("import"), kSerial, QStringLiteral("--cert"), certificate,
              QStringLiteral("--key"), key, QStringLiteral("--container"),
              QStringLiteral("holder-keys")});

    // The PIN is passed so that the private key can be seen: private objects on a token are
    // visible only after login, and the listing below must show both halves of the pair.
    const CliRun result = run({QStringLiteral("certs"), QStringLiteral("--json"),
                               QStringLiteral("--pin-fd"), QStringLiteral("0")},
                              kPin.toUtf8() + '\n');
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QJsonArray certificates = json(result)[QStringLiteral("certificates")].toArray();
    ASSERT_EQ(certificates.size(), 1) << result.out.toStdString();
    const QJsonObject listed = certificates[0].toObject();
    EXPECT_EQ(listed[QStringLiteral("commonName")].toString(), QStringLiteral("Holder"));
    EXPECT_EQ(listed[QStringLiteral("container")].toString(), QStringLiteral("holder-keys"));
    EXPECT_TRUE(listed[QStringLiteral("publicKey")].toBool());
    EXPECT_TRUE(listed[QStringLiteral("privateKey")].toBool());
    // A check that got no answer reads "unknown", while the later run with --no-ocsp reads "not
    // checked". The two must stay apart, since only the first one tried.
    EXPECT_EQ(listed[QStringLiteral("status")].toString(), QStringLiteral("unknown"));
    // Times are expected at the offset +07:00 whatever zone the test machine is in. A value such
    // as 01-02-2030 08:00:00+07:00 matches; one that ends in Z or lacks the seconds does not.
    const QRegularExpression validity(
        QStringLiteral("^\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\\+07:00$"));
    EXPECT_TRUE(validity.match(listed[QStringLiteral("validFrom")].toString()).hasMatch());
    EXPECT_TRUE(validity.match(listed[QStringLiteral("validTo")].toString()).hasMatch());

    const CliRun text = run({QStringLiteral("certs"), QStringLiteral("--no-ocsp"),
                             QStringLiteral("--pin-fd"), QStringLiteral("0")},
                            kPin.toUtf8() + '\n');
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("Certificate: Holder\n")));
    EXPECT_TRUE(text.out.contains(QStringLiteral("  Status:        not checked\n")));
    EXPECT_TRUE(text.out.contains(QStringLiteral("  Keys:          private, public\n")));
}

TEST_F(CliTest, ChangePinFromADescriptorChangesThePin) {
    // Through a descriptor the new PIN is given once, so the input has two lines, the current PIN
    // and the new one. At a terminal the program asks for the new one twice.
    const CliRun change =
        run({QStringLiteral("change-pin"), QStringLiteral("--pin-fd"), QStringLiteral("0")},
            "1234\n56789\n");
    ASSERT_EQ(change.exitCode, 0) << change.err.toStdString();
    EXPECT_TRUE(change.out.isEmpty());

    const QStringList certs{QStringLiteral("certs"), QStringLiteral("--pin-fd"),
                            QStringLiteral("0")};
    // Both halves are needed: the new PIN opens the token, and the old one is refused as wrong
    // with exit code 5. Checking only the first would not show that the old PIN stopped working.
    EXPECT_EQ(run(certs, "56789\n").exitCode, 0);
    EXPECT_EQ(run(certs, "1234\n").exitCode, 5);
}

TEST_F(CliTest, SyncDryRunShowsTheQueuedWorkWithoutPinsAndCarriesOutNothing) {
    // This is the SO PIN SetUp gave the token, so an UNLOCK that was carried out by mistake would
    // present the right one and not be stopped by a refusal.
    const QJsonObject sealedPin{{QStringLiteral("seal"), QStringLiteral("87654321")}};
    const QJsonObject work{
        {QStringLiteral("tokenBehaviors"),
         QJsonArray{
             QJsonObject{{QStringLiteral("type"), QStringLiteral("UNLOCK")},
                         {QStringLiteral("sopin"), sealedPin},
                         {QStringLiteral("userpin"),
                          QJsonObject{{QStringLiteral("seal"), QStringLiteral("24681357")}}}},
             QJsonObject{{QStringLiteral("type"), QStringLiteral("LOCK")}}}},
        {QStringLiteral("workItems"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("RENEWAL")},
                                {QStringLiteral("requestId"), 5},
                                {QStringLiteral("sessionId"), QStringLiteral("s1")}}}}};
    ReferenceServiceProcess service(
        QJsonObject{{QStringLiteral("tokens"), QJsonObject{{kSerial, work}}}});
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    // Replaces the closed port from SetUp, now that the service has started and its port is known.
    writeInstall(QStringLiteral("127.0.0.1:%1").arg(service.port()));

    const CliRun document =
        run({QStringLiteral("sync"), QStringLiteral("--dry-run"), QStringLiteral("--json")});
    ASSERT_EQ(document.exitCode, 0) << document.err.toStdString();
    const QJsonObject queued = json(document);
    // The commands must come out in the order the service queued them, UNLOCK before LOCK, since
    // the checks go by position. The PINs appear only as the two flags that say they were given.
    const QJsonArray commands = queued[QStringLiteral("commands")].toArray();
    ASSERT_EQ(commands.size(), 2) << document.out.toStdString();
    EXPECT_EQ(commands[0][QStringLiteral("type")].toString(), QStringLiteral("UNLOCK"));
    EXPECT_TRUE(commands[0][QStringLiteral("soPinGiven")].toBool());
    EXPECT_TRUE(commands[0][QStringLiteral("userPinGiven")].toBool());
    EXPECT_EQ(commands[1][QStringLiteral("type")].toString(), QStringLiteral("LOCK"));
    const QJsonArray workItems = queued[QStringLiteral("workItems")].toArray();
    ASSERT_EQ(workItems.size(), 1);
    EXPECT_EQ(workItems[0][QStringLiteral("type")].toString(), QStringLiteral("RENEWAL"));
    EXPECT_EQ(workItems[0][QStringLiteral("requestId")].toInt(), 5);

    const CliRun text = run({QStringLiteral("sync"), QStringLiteral("--dry-run")});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("  UNLOCK (SO PIN, user PIN given)\n")))
        << text.out.toStdString();
    // Both forms of the output are searched for both PINs, because text and JSON could each leak a
    // value that the other leaves out.
    for (const CliRun& each : {document, text}) {
        EXPECT_FALSE(each.out.contains(QStringLiteral("87654321")));
        EXPECT_FALSE(each.out.contains(QStringLiteral("24681357")));
    }
    // Nothing was carried out: the PIN still works, and nothing was reported to the service.
    EXPECT_EQ(userTriesLeft(), 3);
    // getTokenInfo fetches the queued work. Any other operation, for instance one that reports a
    // result, would mean the dry run had gone beyond looking.
    for (const RecordedRequest& request : service.requests()) {
        EXPECT_EQ(request.summary[QStringLiteral("operation")].toString(),
                  QStringLiteral("getTokenInfo"));
    }
}

// The lines of the report's section with this heading, up to the next blank line.
QStringList reportSection(const QString& report, const QString& heading) {
    const QStringList lines = report.split(u'\n');
    // Matches whole lines, so "Token" does not find the section "Token module". A missing heading
    // gives an empty list, on which the callers' contains() and filter() checks fail without an
    // index out of range.
    const qsizetype start = lines.indexOf(heading);
    if (start < 0) {
        return {};
    }
    QStringList section;
    for (qsizetype i = start + 1; i < lines.size() && !lines[i].isEmpty(); ++i) {
        section << lines[i];
    }
    return section;
}

// The serial number in the form BN_bn2hex writes: upper case and whole bytes, so 10 becomes "0A".
// An unreadable certificate gives an empty string, which the caller has to rule out.
QString hexSerial(const QString& certificateFile) {
    const CertificatePtr certificate = readCertificateFile(certificateFile);
    if (!certificate) {
        return {};
    }
    // The serial number still belongs to the certificate and is not freed here. The BIGNUM made
    // from it and the hex text are new and belong to this function; the text is copied into the
    // QString before it is released.
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.get()), nullptr);
    char* hex = BN_bn2hex(number);
    const QString text = QString::fromLatin1(hex);
    OPENSSL_free(hex);
    BN_free(number);
    return text;
}

// The whole testbed up: a token with the testbed's PINs holding a certificate whose OCSP responder
// answers, the reference service and the download area. The report, as text and saved as JSON,
// names what the support desk needs and none of the testbed's secrets.
TEST_F(CliTest, ReportNamesTheTestbedAndHoldsNoSecret) {
    const QString serial = QStringLiteral("REPORT01");
    // Collected once before anything runs, to prove that the list holds the two PINs used below.
    // If it lacked them, the later search for secrets would pass without having looked for them.
    QStringList secrets = testbedSecrets(QString(), {});
    ASSERT_TRUE(secrets.contains(QStringLiteral("12345678"))) << "the scenario's user PIN";
    ASSERT_TRUE(secrets.contains(QStringLiteral("87654321"))) << "the scenario's SO PIN";
    removeToken();
    // The token carries the PINs from the list of secrets, not those of SetUp, so that a PIN
    // leaking into the report would be recognised.
    tokensim({QStringLiteral("create"), serial, QStringLiteral("--label"),
              QStringLiteral("Report token"), QStringLiteral("--pin"), QStringLiteral("12345678"),
              QStringLiteral("--so-pin"), QStringLiteral("87654321"), QStringLiteral("--tries"),
              QStringLiteral("5")});
    tokensim({QStringLiteral("insert"), serial});

    QString certificate;
    OcspResponder responder;
    // The responder's address is written into the certificate, so the port has to be known before
    // the certificate is issued. The callback receives the port, issues the certificate and
    // returns false when that failed. It fills `certificate` by reference, so the variable is
    // declared before the responder.
    ASSERT_TRUE(responder.start(pki_, pki_ + QStringLiteral("/ocsp-responder.pem"),
                                pki_ + QStringLiteral("/ocsp-responder.key"),
                                [&](quint16 port) {
                                    certificate = issueHolderCertificate(
                                        pki_, work_.path(),
                                        {QStringLiteral("http://127.0.0.1:%1/").arg(port)});
                                    return !certificate.isEmpty();
                                }))
        << responder.output().toStdString();
    QString key = certificate;
    key.replace(QStringLiteral(".pem"), QStringLiteral(".key"));
    tokensim({QStringLiteral("import"), serial, QStringLiteral("--cert"), certificate,
              QStringLiteral("--key"), key, QStringLiteral("--container"),
              QStringLiteral("holder-keys")});
    ReferenceServiceProcess service(QJsonObject{});
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    DownloadArea downloads;
    ASSERT_TRUE(downloads.started()) << downloads.failure().toStdString();
    writeInstall(QStringLiteral("127.0.0.1:%1").arg(service.port()),
                 QUrl(downloads.downloadBase()).authority());
    trustDownloadArea();

    const CliRun text = run({QStringLiteral("report")});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    const QString saved = work_.filePath(QStringLiteral("report.json"));
    // This local variable hides the fixture's json() for the rest of the test, which is why the
    // saved document is parsed with QJsonDocument directly further down.
    const CliRun json =
        run({QStringLiteral("report"), QStringLiteral("--json"), QStringLiteral("-o"), saved});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    EXPECT_TRUE(json.out.isEmpty());
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString document = QString::fromUtf8(file.readAll());

    // Collected again now that the installation has its final form, so that the secrets in its
    // files are searched for as well.
    secrets = testbedSecrets(install(), {pki_, work_.path()});
    for (const QString& secret : secrets) {
        EXPECT_FALSE(text.out.contains(secret)) << secret.toStdString();
        EXPECT_FALSE(document.contains(secret)) << secret.toStdString();
    }

    const QString& report = text.out;
    const QStringList module = reportSection(report, QStringLiteral("Token module"));
    // "path: " has 6 characters, so mid(6) leaves the bare path. value(0) gives an empty string
    // when there is no such line, and the check that follows then fails instead of reading past
    // the end.
    const QString path = module.filter(QStringLiteral("path: ")).value(0).mid(6);
    EXPECT_TRUE(path.endsWith(QStringLiteral("/libnorvane_dov11_v1.so"))) << report.toStdString();
    EXPECT_TRUE(QFileInfo(path).isAbsolute() && QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(reportSection(report, QStringLiteral("Token"))
                    .contains(QStringLiteral("serial number: ") + serial));
    EXPECT_TRUE(reportSection(report, QStringLiteral("Token"))
                    .contains(QStringLiteral("user PIN tries left: 5 of 5")))
        << report.toStdString();
    const QStringList listed = reportSection(report, QStringLiteral("Certificate 1"));
    const QString serialNumber = hexSerial(certificate);
    // The next check compares only the last characters of the line, as many as the serial number
    // has. With an empty serial number it would compare two empty strings and pass, so that case
    // is ruled out first.
    ASSERT_FALSE(serialNumber.isEmpty());
    EXPECT_EQ(listed.filter(QStringLiteral("serial number: ")).value(0).right(serialNumber.size()),
              serialNumber)
        << report.toStdString();
    // With a responder that answers, the status is "good"; the certs test covers the closed port,
    // where it is "unknown".
    EXPECT_TRUE(listed.contains(QStringLiteral("status: good"))) << report.toStdString();
    for (const char* heading :
         {"Connection: service", "Connection: download area", "Connection: OCSP responder"}) {
        const QStringList connection = reportSection(report, QLatin1String(heading));
        EXPECT_TRUE(connection.contains(QStringLiteral("reachable: yes"))) << heading << '\n'
                                                                           << report.toStdString();
    }
    const QStringList serviceSection = reportSection(report, QStringLiteral("Connection: service"));
    // The OCSP responder is left out here: its address is plain http, so there is no server
    // certificate to verify.
    for (const char* heading : {"Connection: service", "Connection: download area"}) {
        EXPECT_TRUE(reportSection(report, QLatin1String(heading))
                        .contains(QStringLiteral("certificate verified: yes")))
            << heading << '\n'
            << report.toStdString();
    }
    EXPECT_FALSE(serviceSection.filter(QStringLiteral("TLS protocol: TLSv1.")).isEmpty());
    // The secrets of the deployment are there only as set.
    const QStringList settings = reportSection(report, QStringLiteral("Deployment settings"));
    EXPECT_TRUE(settings.contains(QStringLiteral("keys/clientSecret: (set)")))
        << report.toStdString();
    EXPECT_TRUE(
        settings.contains(QStringLiteral("service/host: 127.0.0.1:%1").arg(service.port())));

    // The JSON holds the same sections.
    const QJsonArray sections =
        QJsonDocument::fromJson(document.toUtf8()).object()[QStringLiteral("sections")].toArray();
    ASSERT_FALSE(sections.isEmpty()) << document.toStdString();
    // Counted because the check inside the loop runs only when a matching section turns up.
    // Without the count, a document with no token section would pass.
    int tokenSections = 0;
    for (const QJsonValue& each : sections) {
        if (each[QStringLiteral("section")].toString() == QLatin1String("Token")) {
            ++tokenSections;
            EXPECT_EQ(each[QStringLiteral("values")][QStringLiteral("serial number")].toString(),
                      serial);
        }
    }
    EXPECT_EQ(tokenSections, 1);
}

// An unknown key in deployment.ini, a service that is down: the report is still made, shows the
// service as unreachable and the unknown value only as set; it never replaces what is not a file.
TEST_F(CliTest, ReportWithTheServiceDownAndAnUnknownSetting) {
    QFile deployment(install() + QStringLiteral("/deployment.ini"));
    ASSERT_TRUE(deployment.open(QIODevice::Append));
    // The leading newline starts a new line even if the file did not end with one. Group and key
    // appear in the report as extra/newSecret.
    deployment.write("\n[extra]\nnewSecret=VerySecretValue42\n");
    // Writes the buffered text to the file; the program, which is another process, could not see
    // it before.
    deployment.close();

    const CliRun result = run({QStringLiteral("report")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QStringList service = reportSection(result.out, QStringLiteral("Connection: service"));
    EXPECT_TRUE(service.contains(QStringLiteral("reachable: no"))) << result.out.toStdString();
    EXPECT_FALSE(service.filter(QStringLiteral("error: connection failed")).isEmpty())
        << result.out.toStdString();
    EXPECT_FALSE(result.out.contains(QStringLiteral("VerySecretValue42")));
    EXPECT_TRUE(reportSection(result.out, QStringLiteral("Deployment settings"))
                    .contains(QStringLiteral("extra/newSecret: (set)")))
        << result.out.toStdString();

    const QString fifo = work_.filePath(QStringLiteral("pipe"));
    // Opening a FIFO for writing blocks until someone reads from it. A program that opened the
    // target before checking its kind would hang here until finish() killed it, and the exit code
    // would be -1 instead of 2.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const CliRun refused = run({QStringLiteral("report"), QStringLiteral("-o"), fifo});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("not a regular file")))
        << refused.err.toStdString();
    struct stat info {};
    // Looks at the name itself once more: a report written to a temporary file and renamed over
    // the target would have left a regular file here.
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// The installed man page is made from --help: it names every verb and every exit code with its
// meaning, and man renders it.
TEST(ManPage, NamesEveryVerbAndExitCodeOfTheHelp) {
    // Needs no fixture, since --help and the man page depend on neither a token nor an
    // installation.
    const ProgramRun help =
        runProgram(binaryDir() + QStringLiteral("/bin/norvane-token"), {QStringLiteral("--help")});
    ASSERT_EQ(help.exitCode, 0);
    QProcess man;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("1000"));  // no line is broken
    man.setProcessEnvironment(env);
    // -l renders the page from the build directory instead of looking up an installed one, and -P
    // cat keeps a pager from waiting for a key.
    man.start(QStringLiteral("man"),
              {QStringLiteral("-l"), QStringLiteral("-P"), QStringLiteral("cat"),
               binaryDir() + QStringLiteral("/cli/norvane-token.1")});
    ASSERT_TRUE(man.waitForFinished(30000));
    ASSERT_EQ(man.exitCode(), 0) << man.readAllStandardError().toStdString();
    // man aligns text with extra spaces and may print a hyphen as U+2010. Both are evened out
    // here, as otherwise "change-pin" or a line of the help would not be found although the page
    // has it.
    const QString page =
        QString::fromUtf8(man.readAllStandardOutput()).simplified().replace(QChar(0x2010), u'-');

    const QStringList lines = QString::fromUtf8(help.out).split(u'\n');
    const qsizetype verbs = lines.indexOf(QStringLiteral("Verbs:"));
    const qsizetype codes = lines.indexOf(QStringLiteral("Exit status:"));
    ASSERT_GE(verbs, 0);
    ASSERT_GE(codes, 0);
    QStringList named;
    for (qsizetype i = verbs + 1; i < lines.size() && !lines[i].isEmpty(); ++i) {
        // Lines indented by three spaces or more continue a description. The others begin with a
        // verb, and after simplified() the first word is that verb.
        if (!lines[i].startsWith(QStringLiteral("   "))) {
            named << lines[i].simplified().section(u' ', 0, 0);
        }
    }
    // The full list in the order of the help, so a new verb has to be added here too.
    EXPECT_EQ(named, (QStringList{QStringLiteral("info"), QStringLiteral("certs"),
                                  QStringLiteral("change-pin"), QStringLiteral("sync"),
                                  QStringLiteral("report")}));
    // The space on either side keeps "info" from being found inside a longer word such as
    // "information".
    for (const QString& verb : named) {
        EXPECT_TRUE(page.contains(u' ' + verb + u' ')) << verb.toStdString();
    }
    int listed = 0;
    for (qsizetype i = codes + 1; i < lines.size() && !lines[i].isEmpty(); ++i, ++listed) {
        EXPECT_TRUE(page.contains(lines[i].simplified())) << lines[i].toStdString();
    }
    // The loop checks nothing when the section is empty, so at least one exit code has to have
    // been compared.
    EXPECT_GT(listed, 0);
    EXPECT_TRUE(page.contains(QStringLiteral("NAME norvane-token - manage a Norvane token")))
        << page.toStdString();
}

// The dry run asks the service the window would ask: the one the remote configuration names, and
// none when the configuration turns the synchronisation off.
TEST_F(CliTest, SyncDryRunAsksTheServiceOfTheRemoteConfiguration) {
    const QJsonObject lock{{QStringLiteral("type"), QStringLiteral("LOCK")}};
    ReferenceServiceProcess service(QJsonObject{
        {QStringLiteral("tokens"),
         QJsonObject{
             {kSerial, QJsonObject{{QStringLiteral("tokenBehaviors"), QJsonArray{lock}}}}}}});
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    DownloadArea downloads;
    ASSERT_TRUE(downloads.started()) << downloads.failure().toStdString();
    // The deployment names a closed port: only the configuration's address answers.
    writeInstall(QStringLiteral("127.0.0.1:9"), QUrl(downloads.downloadBase()).authority());
    trustDownloadArea();
    const QByteArray address =
        "ID07=https://127.0.0.1:" + QByteArray::number(service.port()) + "/TokenService/TokenWS\n";
    const QString file = QLatin1String(RemoteConfiguration::kFileName);

    // The deployment's own address is a closed port, so the one LOCK command can have come only
    // from the service named in this file.
    downloads.putFile(file, "ID06=1\n" + address);
    const CliRun followed =
        run({QStringLiteral("sync"), QStringLiteral("--dry-run"), QStringLiteral("--json")});
    ASSERT_EQ(followed.exitCode, 0) << followed.err.toStdString();
    EXPECT_EQ(json(followed)[QStringLiteral("commands")].toArray().size(), 1);

    // The address stays as it was and only ID06 goes from 1 to 0, so the refusal can be put down
    // to that switch.
    downloads.putFile(file, "ID06=0\n" + address);
    const CliRun off = run({QStringLiteral("sync"), QStringLiteral("--dry-run")});
    EXPECT_EQ(off.exitCode, 1);
    EXPECT_TRUE(off.err.contains(QStringLiteral("turns the synchronisation off")))
        << off.err.toStdString();
    // The single request belongs to the first run: with the synchronisation turned off, the second
    // run did not contact the service at all.
    EXPECT_EQ(service.requests().size(), 1);
}

// Reads the terminal's screen side until `expected` shows; false when it does not within ten
// seconds.
bool readUntil(int master, const QByteArray& expected, QByteArray& screen) {
    // One deadline covers the whole wait. Output that trickles in does not extend it, because each
    // poll gets only the time that is left.
    const QDeadlineTimer deadline(10000);
    // `screen` keeps everything read in earlier calls, so text that is already there counts as
    // found at once. Successive prompts must therefore not be contained in earlier output; "New
    // PIN: " is not part of "New PIN again: ", and so on.
    while (!screen.contains(expected)) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, int(deadline.remainingTime())) <= 0) {
            return false;
        }
        char buffer[256];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        // Zero is the end of the stream. Linux also reports an error here once the program has
        // closed its side of the terminal, so a program that exits early ends the wait before the
        // ten seconds are up.
        if (got <= 0) {
            return false;
        }
        screen.append(buffer, got);
    }
    return true;
}

TEST_F(CliTest, ChangePinAtTheTerminalAsksThreeTimesWithoutEcho) {
    // O_NOCTTY keeps the test process from taking this terminal as its own; it is meant for the
    // child.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname() returns a buffer that a later call may overwrite, so the name is copied. The copy
    // is made before the fork, and the child then needs only its characters.
    const std::string terminal = ::ptsname(master);
    QProcess process;
    // A new session whose first terminal opened becomes its controlling terminal: /dev/tty.
    start(process, {QStringLiteral("change-pin")}, true, [terminal] {
        ::setsid();
        ::open(terminal.c_str(), O_RDWR);
    });
    QByteArray screen;
    // Each answer is typed only after its prompt has shown. A terminal that still echoes would
    // send earlier input back to the master side, and the checks for the PINs on the screen would
    // fail.
    for (const auto& [prompt, typed] :
         {std::pair{"Current PIN: ", "1234\n"}, std::pair{"New PIN: ", "56789\n"},
          std::pair{"New PIN again: ", "56789\n"}}) {
        ASSERT_TRUE(readUntil(master, prompt, screen)) << screen.toStdString();
        ASSERT_EQ(::write(master, typed, std::strlen(typed)), ssize_t(std::strlen(typed)));
    }
    // The empty input only closes standard input; the PINs have already gone in through the
    // terminal.
    const CliRun result = finish(process, {});
    ::close(master);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_FALSE(screen.contains("1234")) << screen.toStdString();
    EXPECT_FALSE(screen.contains("56789")) << screen.toStdString();
    // A clean exit code does not prove the change, so the new PIN is tried on the token.
    EXPECT_EQ(
        run({QStringLiteral("certs"), QStringLiteral("--pin-fd"), QStringLiteral("0")}, "56789\n")
            .exitCode,
        0);
}

// The rows fill these fields by position, so a new field has to be added to every row or go last.
// `name` becomes part of the test's name and has to be unique, with letters, digits and
// underscores only.
struct BadInput {
    const char* name;
    std::function<void(CliTest&)> setUp;
    QStringList arguments;
    QByteArray input;
    bool withModule;
    int exitCode;
    QString error;      // part of the one line on standard error
    int userTriesLeft;  // afterwards; -1: not looked at
};

// GoogleTest finds this through the type's namespace and prints the row's name in its messages.
// Without it, the row would be shown as raw bytes.
void PrintTo(const BadInput& c, std::ostream* os) {
    *os << c.name;
}

class CliBadInput : public CliTest, public ::testing::WithParamInterface<BadInput> {};

// SetUp has already made a new token when a row begins, so the expected tries count down from 3 in
// each row and the order of the rows does not matter.
TEST_P(CliBadInput, GivesOneClearLineAndTheDocumentedExitCode) {
    const BadInput& c = GetParam();
    if (c.setUp) {
        c.setUp(*this);
    }
    const CliRun result = run(c.arguments, c.input, c.withModule);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
    const QStringList lines = result.err.split(u'\n', Qt::SkipEmptyParts);
    // Asserted and not merely expected, because the lines below read the first entry. A second
    // line on standard error, such as a library's warning, fails the row as well.
    ASSERT_EQ(lines.size(), 1) << result.err.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("norvane-token: ")));
    EXPECT_TRUE(lines[0].contains(c.error)) << lines[0].toStdString();
    // Rows marked -1 skip the extra info run. For the rows without a token it could not succeed:
    // info itself ends with exit code 4 there.
    if (c.userTriesLeft >= 0) {
        EXPECT_EQ(userTriesLeft(), c.userTriesLeft);
    }
}

// --pin-fd 0 makes the program read the PINs from standard input, which run() fills with the row's
// `input`.
const QStringList kChangePin{QStringLiteral("change-pin"), QStringLiteral("--pin-fd"),
                             QStringLiteral("0")};
const QStringList kCerts{QStringLiteral("certs"), QStringLiteral("--pin-fd"), QStringLiteral("0")};

// A wrong PIN spends one of three tries and leaves 2. Input refused with exit code 2 must leave
// all 3: the new PIN "12" has two characters where four are needed, and the line of 300 bytes
// exceeds the limit of 256. ServiceDown relies on the closed port from SetUp, and NoTerminalToAsk
// on the session without a terminal that run() creates.
INSTANTIATE_TEST_SUITE_P(
    Table, CliBadInput,
    ::testing::Values(
        BadInput{"UnknownVerb",
                 nullptr,
                 {QStringLiteral("bogus")},
                 {},
                 true,
                 2,
                 QStringLiteral("unknown verb \"bogus\""),
                 -1},
        BadInput{"NoVerb",
                 nullptr,
                 {QStringLiteral("--json")},
                 {},
                 true,
                 2,
                 QStringLiteral("no verb"),
                 -1},
        BadInput{"PinOnTheCommandLine",
                 nullptr,
                 {QStringLiteral("change-pin"), QStringLiteral("--pin"), kPin},
                 {},
                 true,
                 2,
                 QStringLiteral("never taken from the command line"),
                 -1},
        BadInput{"JsonOnChangePin",
                 nullptr,
                 {QStringLiteral("change-pin"), QStringLiteral("--json")},
                 {},
                 true,
                 2,
                 QStringLiteral("--json does not apply"),
                 -1},
        BadInput{"PinDescriptorNotANumber",
                 nullptr,
                 {QStringLiteral("certs"), QStringLiteral("--pin-fd"), QStringLiteral("x")},
                 {},
                 true,
                 2,
                 QStringLiteral("descriptor number"),
                 -1},
        BadInput{"ModuleMissing",
                 nullptr,
                 {QStringLiteral("info")},
                 {},
                 false,
                 3,
                 QStringLiteral("cannot be loaded"),
                 -1},
        BadInput{"NoTokenInfo",
                 &CliTest::removeToken,
                 {QStringLiteral("info")},
                 {},
                 true,
                 4,
                 QStringLiteral("no token"),
                 -1},
        BadInput{"NoTokenChangePin", &CliTest::removeToken, kChangePin, "1234\n5678\n", true, 4,
                 QStringLiteral("no token"), -1},
        BadInput{"WrongPinCerts", nullptr, kCerts, "9999\n", true, 5,
                 QStringLiteral("Wrong PIN. Tries left: 2"), 2},
        BadInput{"WrongPinChange", nullptr, kChangePin, "9999\n5678\n", true, 5,
                 QStringLiteral("Wrong PIN. Tries left: 2"), 2},
        BadInput{"LockedPinCerts", &CliTest::lockPin, kCerts, "1234\n", true, 6,
                 QStringLiteral("The PIN is locked"), 0},
        BadInput{"LockedPinChange", &CliTest::lockPin, kChangePin, "1234\n5678\n", true, 6,
                 QStringLiteral("The PIN is locked"), 0},
        BadInput{"NewPinTooShortSpendsNoTry", nullptr, kChangePin, "1234\n12\n", true, 2,
                 QStringLiteral("4 to 16 characters"), 3},
        BadInput{"PinInputEnded", nullptr, kChangePin, "1234\n", true, 2,
                 QStringLiteral("ended before a PIN"), 3},
        BadInput{"PinLineTooLong", nullptr, kCerts, QByteArray(300, '1') + '\n', true, 2,
                 QStringLiteral("longer than 256 bytes"), 3},
        BadInput{"SyncWithoutDryRun",
                 nullptr,
                 {QStringLiteral("sync")},
                 {},
                 true,
                 2,
                 QStringLiteral("give --dry-run"),
                 -1},
        BadInput{"OutputOnInfo",
                 nullptr,
                 {QStringLiteral("info"), QStringLiteral("-o"), QStringLiteral("x.txt")},
                 {},
                 true,
                 2,
                 QStringLiteral("-o does not apply to info"),
                 -1},
        BadInput{"OutputWithoutFile",
                 nullptr,
                 {QStringLiteral("report"), QStringLiteral("-o")},
                 {},
                 true,
                 2,
                 QStringLiteral("-o needs a file name"),
                 -1},
        BadInput{"ServiceDown",
                 nullptr,
                 {QStringLiteral("sync"), QStringLiteral("--dry-run")},
                 {},
                 true,
                 7,
                 QStringLiteral("service cannot be reached"),
                 -1},
        BadInput{"NoTerminalToAsk",
                 nullptr,
                 {QStringLiteral("change-pin")},
                 {},
                 true,
                 2,
                 QStringLiteral("no terminal"),
                 3}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

}  // namespace
