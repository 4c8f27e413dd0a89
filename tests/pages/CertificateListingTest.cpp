/*
 * Checks how certificates and keys become the tree of a token's contents, and how their revocation
 * checks run. The tree tests hand plain names to CertificateListing::build and compare the result,
 * mostly flattened to indented lines, with what is expected. The status tests give
 * CertificateStatusChecks a function of their own and gather the answers in the fixture, whose
 * destructor waits for the workers to end.
 */
#include "pages/CertificateListing.h"
#include "pages/CertificateStatusChecks.h"
#include "platform/Worker.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace {

// Turns a text id into its number, so 322 gives "T322" and the expected trees do not depend on any
// language.
QString fakeText(TextId id) {
    return QStringLiteral("T%1").arg(int(id));
}

// The X509 pointer is null: the tree is built from the names, containers and states alone.
TokenCertificate certificate(const char* commonName, const char* container) {
    return TokenCertificate{nullptr, QString::fromLatin1(commonName), QByteArray(container)};
}

// The tree as indented lines: "text" for roots, deeper rows two spaces further in.
void write(const std::vector<CertificateItem>& items, int depth, QStringList& lines) {
    // A parent goes before its children, and a row at depth 2 gets four spaces.
    for (const CertificateItem& item : items) {
        lines << QString(depth * 2, u' ') + item.text;
        write(item.children, depth + 1, lines);
    }
}

QStringList linesOf(const std::vector<CertificateItem>& items) {
    QStringList lines;
    write(items, 0, lines);
    return lines;
}

// One input and the tree it must give; states[i] belongs to certificates[i].
struct ListingCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> certificates;  // common name, container
    std::vector<QByteArray> publicKeys;
    std::vector<QByteArray> privateKeys;
    std::vector<CertificateState> states;
    std::vector<const char*> tree;
};

// GoogleTest finds this by the argument's type and prints the name where it would otherwise dump
// the bytes.
void PrintTo(const ListingCase& c, std::ostream* os) {
    *os << c.name;
}

class Listing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(Listing, PositionsEveryObjectUnderItsContainer) {
    std::vector<TokenCertificate> certificates;
    for (const auto& [name, container] : GetParam().certificates) {
        certificates.push_back(certificate(name, container));
    }
    const std::vector<CertificateItem> tree = CertificateListing::build(
        certificates, GetParam().publicKeys, GetParam().privateKeys, GetParam().states, fakeText);
    QStringList expected;
    for (const char* line : GetParam().tree) {
        expected << QString::fromLatin1(line);
    }
    EXPECT_EQ(linesOf(tree), expected);
}

// T13 is a certificate row, T14 a private key and T15 a public key, in that order within a
// container; an empty line is a root without a certificate. In the case with A and B, position 0
// gives root A, then y; public key b opens no root there because certificate B claims it. Position
// 1 gives B, then x, while private key a joins A. NoIssuer and Checking add no suffix to the name.
INSTANTIATE_TEST_SUITE_P(
    Tree, Listing,
    ::testing::Values(ListingCase{"CertificateWithItsKeyPair",
                                  {{"Alice", "c1"}},
                                  {"c1"},
                                  {"c1"},
                                  {CertificateState::Good},
                                  {"Alice (T322)", "  c1", "    T13", "    T14", "    T15"}},
                      ListingCase{
                          "CertificateWithoutKeysShowsOnlyItself",
                          {{"Bob", "c2"}},
                          {"c1"},
                          {"c1"},
                          {CertificateState::Expired},
                          {"Bob (T325)", "  c2", "    T13", "", "  c1", "    T14", "    T15"}},
                      ListingCase{"KeyPairWithoutCertificateIsAnUnnamedRoot",
                                  {},
                                  {"k1"},
                                  {"k1"},
                                  {},
                                  {"", "  k1", "    T14", "    T15"}},
                      ListingCase{"LonePrivateKey", {}, {}, {"k2"}, {}, {"", "  k2", "    T14"}},
                      ListingCase{"LonePublicKey", {}, {"k3"}, {}, {}, {"", "  k3", "    T15"}},
                      ListingCase{"EachPositionCertificateThenPublicThenPrivateKey",
                                  {{"A", "a"}, {"B", "b"}},
                                  {"b", "x"},
                                  {"y", "a"},
                                  {CertificateState::Revoked, CertificateState::NoIssuer},
                                  {"A (T323)", "  a", "    T13", "    T14", "", "  y", "    T14",
                                   "B", "  b", "    T13", "    T15", "", "  x", "    T15"}},
                      ListingCase{"ContainerNamesCompareExactly",
                                  {{"C", "Box"}},
                                  {"box"},
                                  {"Box "},
                                  {CertificateState::Unknown},
                                  {"C (T324)", "  Box", "    T13", "", "  box", "    T15", "",
                                   "  Box ", "    T14"}},
                      ListingCase{"TwoKeysOfOneContainerBothListed",
                                  {{"D", "d"}},
                                  {"d", "d"},
                                  {"d"},
                                  {CertificateState::Checking},
                                  {"D", "  d", "    T13", "    T14", "    T15", "    T15"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Listing, TwentyCertificatesAreListedAndEachRowKnowsItsCertificate) {
    std::vector<TokenCertificate> certificates;
    for (int i = 0; i < 20; ++i) {
        certificates.push_back(TokenCertificate{nullptr, QStringLiteral("N%1").arg(i),
                                                QByteArray("c") + QByteArray::number(i)});
    }
    const std::vector<CertificateItem> tree = CertificateListing::build(
        certificates, {}, {}, std::vector<CertificateState>(20, CertificateState::Good), fakeText);
    ASSERT_EQ(tree.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        // Root and certificate row both carry the index into the input list. The row sits two
        // levels down, under the container.
        EXPECT_EQ(tree[i].certificate, i);
        EXPECT_EQ(tree[i].children.at(0).children.at(0).kind, CertificateItemKind::Certificate);
        EXPECT_EQ(tree[i].children.at(0).children.at(0).certificate, i);
    }
}

// A certificate called like a caption is still a certificate root, not a certificate row.
TEST(Listing, RowsAreKnownByKindNotByCaption) {
    std::vector<TokenCertificate> certificates;
    certificates.push_back(certificate("T13", "c"));
    const std::vector<CertificateItem> tree =
        CertificateListing::build(certificates, {}, {}, {CertificateState::NoIssuer}, fakeText);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].text, QStringLiteral("T13"));
    EXPECT_EQ(tree[0].kind, CertificateItemKind::CertificateRoot);
}

// The revocation checks with a check of the test's own instead of the network.
class StatusChecks : public ::testing::Test {
protected:
    // Qt allows one application object per process and keeps a reference to argc, so the arguments
    // are static and an existing object is reused. It is left alive for the tests that follow.
    StatusChecks() {
        static int argc = 1;
        static char name[] = "listing-test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) {
            new QCoreApplication(argc, argv);
        }
    }
    // Runs before context and answers are destroyed, so a worker still busy cannot outlive them
    // unnoticed.
    ~StatusChecks() override { EXPECT_TRUE(Worker::allEnded(std::chrono::seconds(30))); }

    QObject context;
    std::vector<std::pair<int, CertificateState>> answers;
    CertificateStatusChecks::Answer record = [this](int position, CertificateState state) {
        answers.emplace_back(position, state);
    };
    // Non-null stand-ins; the checks below never look at them.
    X509* a = reinterpret_cast<X509*>(0x1);
};

// Each check waits until all of them have started: checks made one after the other would never
// get there.
TEST_F(StatusChecks, AllChecksRunAtTheSameTime) {
    constexpr int kChecks = 6;
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    // The wait releases the mutex, so the next check can enter and count itself. Run one by one,
    // the first would see started at 1 for 20 seconds and answer Unknown; the limit makes that a
    // failed test and not a hang.
    CertificateStatusChecks checks(&context, [&](X509*, std::stop_token) {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        const bool all =
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return started == kChecks; });
        return all ? CertificateState::Good : CertificateState::Unknown;
    });
    std::vector<std::pair<int, X509*>> certificates;
    // Owns the certificates, since the list above has plain pointers only.
    std::vector<X509Ptr> held;
    for (int i = 0; i < kChecks; ++i) {
        held.emplace_back(X509_new());
        certificates.emplace_back(i, held.back().get());
    }
    checks.start(certificates, record);
    EXPECT_EQ(checks.outstanding(), kChecks);
    ASSERT_TRUE(waitUntil([&] { return int(answers.size()) == kChecks; }));
    // Good from a check means it saw all six started.
    for (const auto& [position, state] : answers) {
        EXPECT_EQ(state, CertificateState::Good) << position;
    }
    EXPECT_EQ(checks.outstanding(), 0);
}

// A check of the listing before never reaches the one after, whether it ends with the stop or
// answers anyway.
TEST_F(StatusChecks, AnswersOfACancelledListingAreDropped) {
    std::atomic<bool> release{false};
    CertificateStatusChecks checks(&context, [&](X509* certificate, std::stop_token stop) {
        // A new X509 has version 0 and the second gets 2, so the version tells the listings apart.
        // The loop does not look at the stop token, so this check answers even after it is
        // cancelled.
        if (X509_get_version(certificate) == 0) {  // the first listing's certificate
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return CertificateState::Revoked;
        }
        return CertificateState::Good;
    });
    X509Ptr first(X509_new());
    X509Ptr second(X509_new());
    X509_set_version(second.get(), 2);
    checks.start({{0, first.get()}}, record);
    // Started while the first check is still held by release, so it replaces a listing that is
    // under way.
    checks.start({{0, second.get()}}, record);
    ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }));
    release = true;
    ASSERT_TRUE(Worker::allEnded(std::chrono::seconds(30)));
    // The old worker has ended by now; if it queued an answer for this thread, this delivers it,
    // and the count below would be 2.
    QCoreApplication::processEvents();
    ASSERT_EQ(answers.size(), 1u);
    // Both listings use position 0, so the state is what tells whose answer this is.
    EXPECT_EQ(answers[0].second, CertificateState::Good);
}

}  // namespace
