#pragma once

#include "token/TokenContext.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A private store of the simulated token module for one test, driven through tokensim. The
// module reads NORVANE_SIM_STORE and its other settings at C_Initialize, so the store is set up
// before the first TokenContext binds, and the module is finalised when the store goes: the next
// test of the same program starts with a module that reads its own store.
class SimulatedToken {
public:
    SimulatedToken() { qputenv("NORVANE_SIM_STORE", store_.path().toUtf8()); }
    ~SimulatedToken() {
        TokenContext finaliser;
        if (finaliser.bind()) {
            finaliser.unbind();
        }
        qunsetenv("NORVANE_SIM_FAULTS");
        qunsetenv("NORVANE_SIM_PIN_LENGTH_AT_LOGIN");
    }
    SimulatedToken(const SimulatedToken&) = delete;
    SimulatedToken& operator=(const SimulatedToken&) = delete;

    // Runs tokensim with the given arguments; fails the test when it does not succeed.
    void run(const QStringList& arguments) {
        QProcess process;
        process.setProgram(tokensimPath());
        process.setArguments(QStringList{QStringLiteral("--store"), store_.path()} + arguments);
        process.start();
        ASSERT_TRUE(process.waitForFinished(30000)) << arguments.join(u' ').toStdString();
        ASSERT_EQ(process.exitCode(), 0) << arguments.join(u' ').toStdString() << ": "
                                         << process.readAllStandardError().toStdString();
    }

    void create(const QString& serial, const QString& pin, const QString& soPin, int tries = 5,
                const QStringList& extra = {}) {
        run(QStringList{QStringLiteral("create"), serial, QStringLiteral("--label"),
                        QStringLiteral("Test ") + serial, QStringLiteral("--pin"), pin,
                        QStringLiteral("--so-pin"), soPin, QStringLiteral("--tries"),
                        QString::number(tries), QStringLiteral("--so-tries"),
                        QString::number(tries)} +
            extra);
    }

    void insert(const QString& serial, int reader = 0) {
        run({QStringLiteral("insert"), serial, QStringLiteral("--reader"),
             QString::number(reader)});
    }

    void remove(const QString& serial) { run({QStringLiteral("remove"), serial}); }

    QString path() const { return store_.path(); }

    static QString tokensimPath() {
        return qEnvironmentVariable("TM_BINARY_DIR") + QStringLiteral("/bin/tokensim");
    }

private:
    QTemporaryDir store_;
};
