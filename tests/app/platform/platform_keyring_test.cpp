// The keychain stores against gnome-keyring in a private session
// (scripts/test-session.sh): round trips, missing and unreadable items, a
// locked keyring, one that hangs, none at all and one that comes back. The test
// functions run in order; the last two stop the keyring and start it again.

#include <QTest>
#include <algorithm>

#include "SecretServiceControl.h"
#include "Tolvik/Platform/KeychainCredentialStore.h"
#include "Tolvik/Platform/KeychainIntegrationTokenStore.h"
#include "Tolvik/Platform/Keyring.h"
#include "TolvikCore/Engine/StoredUser.h"
#include "TolvikCore/Support/Log.h"
#include "qtsupport/QtTestMain.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

StoredUser user(const std::string& id, const std::string& accessToken) {
    StoredUser stored;
    stored.id = id;
    stored.email = id + "@example.com";
    stored.credential = OAuthTokens{accessToken, "refresh-" + id, Date(800'000'000), std::nullopt};
    stored.addedAt = Date(790'000'000);
    return stored;
}

// A keyring with its own record of what it tells. The round trips wait as
// long as a slow test machine may need; the stall tests wait as the
// application does.
struct TestKeyring {
    std::shared_ptr<Keyring> keyring;
    // What the two notices were told, in order: true to post, false to
    // withdraw.
    std::vector<bool> unavailable;
    std::vector<bool> notAnswering;
    int toldAnswering = 0;
    explicit TestKeyring(int waitMilliseconds = 20'000)
        : keyring(std::make_shared<Keyring>(QDBusConnection::sessionBus(), waitMilliseconds)) {
        keyring->setOnUnavailable([this](bool told) { unavailable.push_back(told); });
        keyring->setOnNotAnswering([this](bool told) { notAnswering.push_back(told); });
        keyring->setOnAnswering([this] { ++toldAnswering; });
    }
    KeychainItem item(const std::string& suffix) {
        return KeychainItem(keyring, keychainServiceName(suffix), "users");
    }
    KeychainCredentialStore credentials(const std::string& suffix = "credentials") {
        return KeychainCredentialStore(item(suffix));
    }
    KeychainIntegrationTokenStore tokens(const std::string& suffix = "mcp") {
        return KeychainIntegrationTokenStore(KeychainItem(keyring, keychainServiceName(suffix), "token"));
    }
};

}  // namespace

class PlatformKeyringTest : public QObject {
    Q_OBJECT
    SecretServiceControl secrets;

    // The item's bytes as a fresh keyring connection reads them.
    static std::string itemBytes(const std::string& suffix) {
        TestKeyring reader;
        return reader.item(suffix).loadData().value_or("none");
    }

    // One run of the application's engine on the item, its keyring answering
    // 200 ms late: the item must still hold `item` once the users are read;
    // with `signIn`, a user signs in then. `users` are the stored users the
    // run ends with.
    void runSlowStart(const std::string& suffix, const std::string& item, std::size_t storedBefore,
                      bool signIn, std::vector<StoredUser>& users) {
        TestKeyring k(Keyring::defaultWaitMilliseconds);
        EngineFixture f(OAuthConfiguration::tolvik(),
                        std::make_unique<KeychainCredentialStore>(k.item(suffix)));
        // What the application does when the keyring may answer again.
        k.keyring->setOnAnswering([&f] { f.engine->retryCredentialStore(); });
        f.transport->setFallback(ScriptedTransport::envelope(Json::array()));
        scriptAccounts(f, {});

        QVERIFY(secrets.slowDown(200));
        f.run(f.engine->start());
        // Started without waiting for the answer: the frozen keyring gave none.
        QVERIFY(f.engine->users().empty());
        QVERIFY(!k.keyring->isAnswering());
        QTRY_VERIFY_WITH_TIMEOUT(!seed(f.engine).storedUsersLoadFailed(), 15'000);
        QCOMPARE(f.engine->users().size(), storedBefore);
        QCOMPARE(QString::fromStdString(itemBytes(suffix)), QString::fromStdString(item));

        if (signIn) {
            scriptUser(f, "u3", "u3@example.com");
            f.run(seed(f.engine).addUser(OAuthTokens{"access-3", "refresh-3", std::nullopt, std::nullopt}));
            // A write the busy keyring answers late is made when it does.
            QTRY_VERIFY_WITH_TIMEOUT(!seed(f.engine).storedUsersSavePending(), 15'000);
        }
        QVERIFY(!seed(f.engine).storedUsersSavePending());
        users = seed(f.engine).storedUsers();
    }

private slots:
    void initTestCase() {
        QVERIFY2(secrets.isRunning(), "run through scripts/test-session.sh: no Secret Service on the bus");
        QVERIFY(!secrets.isLocked());
    }

    void serviceNamesJoinTheApplicationIdAndTheSuffix() {
        QCOMPARE(QString::fromStdString(keychainServiceName("credentials")),
                 QStringLiteral("app.tolvik.Tolvik.credentials"));
    }

    void missingItemsReadAsNothingStored() {
        TestKeyring k;
        QVERIFY(k.credentials("missing.credentials").load().empty());
        QCOMPARE(k.tokens("missing.token").load(), std::optional<std::string>());
        // Deleting what is not there is quiet.
        k.tokens("missing.token").save(std::nullopt);
        QCoreApplication::processEvents();
        QVERIFY(k.unavailable.empty());
    }

    void credentialsRoundTripAndSaveReplacesInPlace() {
        TestKeyring k;
        auto store = k.credentials("roundtrip.credentials");
        const std::vector<StoredUser> first = {user("u1", "access-1"), user("u2", "access-2")};
        store.save(first);
        QVERIFY(store.load() == first);
        const std::vector<StoredUser> second = {user("u2", "access-2b")};
        store.save(second);
        QVERIFY(store.load() == second);
        // Another process (a fresh keyring connection) sees the same item.
        TestKeyring other;
        QVERIFY(other.credentials("roundtrip.credentials").load() == second);
    }

    void aDamagedUserIsLeftOutAndNoArrayThrows() {
        TestKeyring k;
        KeychainItem item(k.keyring, keychainServiceName("damaged.credentials"), "users");
        Json document = Json::array({Json(user("u1", "access-1")), Json{{"id", 7}}});
        item.saveData(document.dump());
        const auto loaded = KeychainCredentialStore(item).load();
        QCOMPARE(loaded.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(loaded.front().id), QStringLiteral("u1"));

        // Content that is no list of users, the keyring working: unreadable,
        // told apart from a keyring that cannot be used.
        for (const char* content : {R"({"users": []})", "\xff\xfe garbage \x01", ""}) {
            item.saveData(content);
            QVERIFY_THROWS_EXCEPTION(UnreadableCredentials, KeychainCredentialStore(item).load());
        }
        QCoreApplication::processEvents();
        QVERIFY(k.unavailable.empty());
        // Saving over it works.
        KeychainCredentialStore(item).save({user("u2", "access-2")});
        QCOMPARE(KeychainCredentialStore(item).load().size(), std::size_t(1));
    }

    // A Secret Service that stops answering (frozen, or an unlock prompt left
    // open) must not hold the caller: the call gives up after its short wait,
    // later calls fail at once instead of queueing behind it, the application
    // hears that the keyring is not answering, and again when it answers.
    // Each stall is told once however many calls go unanswered, and taken
    // back once.
    void aKeyringThatNeverAnswersHoldsNobodyAndIsUsedAgainWhenItAnswers() {
        TestKeyring k;
        k.keyring->setNoticeMilliseconds(300);
        auto store = k.credentials("stall.credentials");
        store.save({user("u1", "access-1")});

        // From here on it waits as briefly as the application does.
        k.keyring->setWaitMilliseconds(Keyring::defaultWaitMilliseconds);
        QVERIFY(secrets.pause());
        QVERIFY_THROWS_EXCEPTION(CredentialStoreNotAnswering, store.save({user("u1", "access-renewed")}));
        QVERIFY(!k.keyring->isAnswering());
        QVERIFY_THROWS_EXCEPTION(CredentialStoreNotAnswering, store.load());
        QCOMPARE(k.tokens("stall.token").load(), std::optional<std::string>());
        // The event loop runs while the keyring is frozen: nothing waits on it.
        QTRY_COMPARE(k.notAnswering, std::vector<bool>{true});
        QCOMPARE(k.toldAnswering, 0);
        QVERIFY(k.unavailable.empty());

        QVERIFY(secrets.resume());
        QTRY_COMPARE_WITH_TIMEOUT(k.toldAnswering, 1, 15'000);
        QVERIFY(k.keyring->isAnswering());
        QCOMPARE(k.notAnswering, (std::vector<bool>{true, false}));
        // The write that answered late is known to be done: the retry of the
        // same bytes needs no keyring (frozen again to show it), so a keyring
        // that is merely slow does not keep the application retrying.
        QVERIFY(secrets.pause());
        store.save({user("u1", "access-renewed")});
        QVERIFY(k.keyring->isAnswering());
        QVERIFY(secrets.resume());
        // A busy test machine may take longer than the application waits.
        k.keyring->setWaitMilliseconds(20'000);
        store.save({user("u1", "access-renewed")});
        QVERIFY(store.load() == std::vector<StoredUser>{user("u1", "access-renewed")});

        // A second stall, which outlasts the call that first went unanswered:
        // the frozen daemon crashes, and the one that replaces it hangs too.
        k.keyring->setWaitMilliseconds(Keyring::defaultWaitMilliseconds);
        int renewal = 0;
        const auto unansweredCalls = [&store, &renewal] {
            for (int call = 0; call < 3; ++call) {
                const auto renewed = user("u1", "access-" + std::to_string(++renewal));
                QVERIFY_THROWS_EXCEPTION(CredentialStoreNotAnswering, store.save({renewed}));
                QTest::qWait(200);
            }
        };
        QVERIFY(secrets.pause());
        unansweredCalls();
        QTRY_COMPARE(k.notAnswering, (std::vector<bool>{true, false, true}));
        QVERIFY(secrets.crash());
        QVERIFY(secrets.start());
        QVERIFY(secrets.pause());
        unansweredCalls();
        QTest::qWait(500);  // past the notice time of the calls after the crash
        QCOMPARE(k.notAnswering, (std::vector<bool>{true, false, true}));
        QVERIFY(secrets.resume());
        // Answered: the late call, or else the next one.
        QTRY_VERIFY_WITH_TIMEOUT(k.keyring->isAnswering(), 15'000);
        k.keyring->setWaitMilliseconds(20'000);
        QCOMPARE(store.load().size(), std::size_t(1));
        QTRY_COMPARE(k.notAnswering, (std::vector<bool>{true, false, true, false}));
        QVERIFY(k.unavailable.empty());
    }

    // Under load the keyring answers after the application stopped waiting.
    // The start goes on without the users, they come with the answer, and
    // what this version cannot read in the item (a newer version's record,
    // anything else) outlives a sign-in and a restart byte for byte.
    void aSlowKeyringAtStartIsAWaitAndLosesNothing_data() {
        QTest::addColumn<QByteArray>("readable");    // the records this version reads
        QTest::addColumn<QByteArray>("unreadable");  // the others, in their order, as stored
        QTest::addColumn<QByteArray>("keptAs");      // the same as a save writes them back
        // (Plain literals: moc misreads raw strings with unbalanced brackets.)
        const QByteArray newer =
            "{\"id\":\"u2\",\"note\":\"a, [b] {c} "
            "\\\"d\\\"\",\"credential\":{\"apiToken\":{\"_0\":\"tok-2\"}},\"addedAt\":790000001.5}";
        QTest::newRow("a known and a newer-shape record")
            << QByteArray::fromStdString(Json(user("u1", "access-1")).dump()) << newer << newer;
        QTest::newRow("no record of ours") << QByteArray() << QByteArray("1, [2,\"3,]\"] , \"x\\\"]{\"")
                                           << QByteArray("1,[2,\"3,]\"],\"x\\\"]{\"");
    }
    void aSlowKeyringAtStartIsAWaitAndLosesNothing() {
        QFETCH(QByteArray, readable);
        QFETCH(QByteArray, unreadable);
        QFETCH(QByteArray, keptAs);
        const std::string suffix = readable.isEmpty() ? "slow.numbers.credentials" : "slow.newer.credentials";
        const QByteArray original =
            "[" + (readable.isEmpty() ? unreadable : readable + "," + unreadable) + "]";
        {
            TestKeyring writer;
            writer.item(suffix).saveData(original.toStdString());
        }
        ScopedLogCapture log;

        std::vector<StoredUser> signedIn;
        runSlowStart(suffix, original.toStdString(), readable.isEmpty() ? 0 : 1, true, signedIn);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(signedIn.size(), readable.isEmpty() ? std::size_t(1) : std::size_t(2));
        // This version's users, then what it cannot read, unchanged.
        std::string expected = "[";
        for (const auto& user : signedIn) expected += Json(user).dump() + ",";
        expected += keptAs.toStdString() + "]";
        QCOMPARE(QString::fromStdString(itemBytes(suffix)), QString::fromStdString(expected));

        std::vector<StoredUser> afterRestart;
        runSlowStart(suffix, expected, signedIn.size(), false, afterRestart);
        if (QTest::currentTestFailed()) return;
        // The same users, ordered by first sign-in now: no reason to write.
        const auto byID = [](std::vector<StoredUser> users) {
            std::sort(users.begin(), users.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
            return users;
        };
        QVERIFY(byID(afterRestart) == byID(signedIn));

        // A wait is no failure; the records kept are said once.
        int toldKept = 0;
        for (const auto& entry : log.entries()) {
            QVERIFY2(entry.level < LogLevel::error, entry.message.c_str());
            QVERIFY2(entry.message.find("Couldn't") == std::string::npos, entry.message.c_str());
            if (entry.message.find("can't read") != std::string::npos) {
                QCOMPARE(entry.level, LogLevel::notice);
                ++toldKept;
            }
        }
        QCOMPARE(toldKept, 1);
    }

    void tokensAreStoredAsJsonStrings() {
        TestKeyring k;
        auto store = k.tokens("json.token");
        store.save(std::string("tok-1"));
        KeychainItem item(k.keyring, keychainServiceName("json.token"), "token");
        QCOMPARE(item.loadData(), std::optional<Bytes>("\"tok-1\""));
        QCOMPARE(store.load(), std::optional<std::string>("tok-1"));

        // A bare token without quotes is not ours: no token, and the keyring
        // still counts as readable, so saving works.
        item.saveData("tok-bare");
        QCOMPARE(store.load(), std::optional<std::string>());
        store.save(std::string("tok-2"));
        QCOMPARE(store.load(), std::optional<std::string>("tok-2"));

        store.save(std::nullopt);
        QCOMPARE(item.loadData(), std::optional<Bytes>());
        store.save(std::string("tok-3"));
        QCOMPARE(store.load(), std::optional<std::string>("tok-3"));
        QCoreApplication::processEvents();
        QVERIFY(k.unavailable.empty());
    }

    void aLockedKeyringLeavesEveryCredentialWhereItIs() {
        {
            TestKeyring setup;
            setup.credentials("locked.credentials").save({user("u1", "access-1")});
            setup.tokens("locked.token").save(std::string("tok-kept"));
        }
        QVERIFY(secrets.lock());

        TestKeyring k;
        auto credentials = k.credentials("locked.credentials");
        auto tokens = k.tokens("locked.token");
        // A locked collection answers a search with no match; that must not
        // read as "nothing stored".
        QVERIFY_THROWS_EXCEPTION(KeychainItem::KeychainError, credentials.load());
        QCOMPARE(tokens.load(), std::optional<std::string>());
        QVERIFY_THROWS_EXCEPTION(KeychainItem::KeychainError, credentials.save({}));
        QTRY_COMPARE(k.unavailable, std::vector<bool>{true});  // once, however often it fails

        // The user unlocks while the application runs: the token it could not
        // read is still not replaced by the one the engine made meanwhile.
        QVERIFY(secrets.unlock());
        tokens.save(std::string("tok-new"));
        TestKeyring after;
        QCOMPARE(after.tokens("locked.token").load(), std::optional<std::string>("tok-kept"));
        QVERIFY(after.credentials("locked.credentials").load() ==
                std::vector<StoredUser>{user("u1", "access-1")});

        // After a successful read the token store writes again.
        QCOMPARE(tokens.load(), std::optional<std::string>("tok-kept"));
        tokens.save(std::string("tok-new"));
        QCOMPARE(after.tokens("locked.token").load(), std::optional<std::string>("tok-new"));
        // What the notice said is no longer true.
        QTRY_COMPARE(k.unavailable, (std::vector<bool>{true, false}));
    }

    // Stops the keyring; the next test starts it again.
    void noKeyringAtAllThrowsAndTellsOnce() {
        {
            TestKeyring setup;
            setup.credentials("gone.credentials").save({user("u1", "access-1")});
        }
        QVERIFY(secrets.stop());
        TestKeyring k;
        QVERIFY_THROWS_EXCEPTION(KeychainItem::KeychainError, k.credentials("gone.credentials").load());
        QCOMPARE(k.tokens("gone.token").load(), std::optional<std::string>());
        QVERIFY_THROWS_EXCEPTION(KeychainItem::KeychainError, k.credentials("gone.credentials").save({}));
        QTRY_COMPARE(k.unavailable, std::vector<bool>{true});
    }

    // After the keyring went away: it starts again, the keyring says so, and
    // what it held is all there. Gone and back twice: told and taken back
    // once each time.
    void aKeyringThatComesBackIsUsedAgain() {
        TestKeyring k;
        auto store = k.credentials("gone.credentials");
        QVERIFY_THROWS_EXCEPTION(KeychainItem::KeychainError, store.load());
        QVERIFY_THROWS_EXCEPTION(KeychainItem::KeychainError, store.save({user("u1", "access-renewed")}));
        QCOMPARE(k.toldAnswering, 0);
        QTRY_COMPARE(k.unavailable, std::vector<bool>{true});

        QVERIFY(secrets.start());
        QTRY_COMPARE_WITH_TIMEOUT(k.toldAnswering, 1, 10'000);
        QVERIFY(TestKeyring().credentials("gone.credentials").load() ==
                std::vector<StoredUser>{user("u1", "access-1")});
        store.save({user("u1", "access-renewed")});
        QVERIFY(store.load() == std::vector<StoredUser>{user("u1", "access-renewed")});
        QTRY_COMPARE(k.unavailable, (std::vector<bool>{true, false}));

        QVERIFY(secrets.stop());
        QVERIFY_THROWS_EXCEPTION(KeychainItem::KeychainError, store.load());
        QVERIFY_THROWS_EXCEPTION(KeychainItem::KeychainError, store.load());
        QTRY_COMPARE(k.unavailable, (std::vector<bool>{true, false, true}));
        QVERIFY(secrets.start());
        QVERIFY(store.load() == std::vector<StoredUser>{user("u1", "access-renewed")});
        QTRY_COMPARE(k.unavailable, (std::vector<bool>{true, false, true, false}));
        QTest::qWait(100);
        QCOMPARE(k.unavailable.size(), std::size_t(4));
        QVERIFY(secrets.stop());
    }
};

TOLVIK_QTEST_MAIN(PlatformKeyringTest)
#include "platform_keyring_test.moc"
