// The keychain stores against gnome-keyring in a private session
// (scripts/test-session.sh): round trips, missing and unreadable items, a
// locked keyring, one that hangs, none at all and one that comes back. The test
// functions run in order; the last two stop the keyring and start it again.

#include <QTest>

#include "SecretServiceControl.h"
#include "Tolvik/Platform/KeychainCredentialStore.h"
#include "Tolvik/Platform/KeychainIntegrationTokenStore.h"
#include "Tolvik/Platform/Keyring.h"
#include "TolvikCore/Engine/StoredUser.h"
#include "qtsupport/QtTestMain.h"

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

// A keyring with its own counts of what it tells. The round trips wait as
// long as a slow test machine may need; the stall tests wait as the
// application does.
struct TestKeyring {
    std::shared_ptr<Keyring> keyring;
    int toldUnavailable = 0;
    int toldNotAnswering = 0;
    int toldAnswering = 0;
    explicit TestKeyring(int waitMilliseconds = 20'000)
        : keyring(std::make_shared<Keyring>(QDBusConnection::sessionBus(), waitMilliseconds)) {
        keyring->setOnUnavailable([this] { ++toldUnavailable; });
        keyring->setOnNotAnswering([this] { ++toldNotAnswering; });
        keyring->setOnAnswering([this] { ++toldAnswering; });
    }
    KeychainCredentialStore credentials(const std::string& suffix = "credentials") {
        return KeychainCredentialStore(KeychainItem(keyring, keychainServiceName(suffix), "users"));
    }
    KeychainIntegrationTokenStore tokens(const std::string& suffix = "mcp") {
        return KeychainIntegrationTokenStore(KeychainItem(keyring, keychainServiceName(suffix), "token"));
    }
};

}  // namespace

class PlatformKeyringTest : public QObject {
    Q_OBJECT
    SecretServiceControl secrets;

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
        QCOMPARE(k.toldUnavailable, 0);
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
        QCOMPARE(k.toldUnavailable, 0);
        // Saving over it works.
        KeychainCredentialStore(item).save({user("u2", "access-2")});
        QCOMPARE(KeychainCredentialStore(item).load().size(), std::size_t(1));
    }

    // A Secret Service that stops answering (frozen, or an unlock prompt left
    // open) must not hold the caller: the call gives up after its short wait,
    // later calls fail at once instead of queueing behind it, the application
    // hears that the keyring is not answering, and again when it answers.
    void aKeyringThatNeverAnswersHoldsNobodyAndIsUsedAgainWhenItAnswers() {
        TestKeyring k;
        k.keyring->setNoticeMilliseconds(300);
        auto store = k.credentials("stall.credentials");
        store.save({user("u1", "access-1")});

        // From here on it waits as briefly as the application does.
        k.keyring->setWaitMilliseconds(Keyring::defaultWaitMilliseconds);
        QVERIFY(secrets.pause());
        QVERIFY_THROWS_EXCEPTION(KeychainItem::KeychainError, store.save({user("u1", "access-renewed")}));
        QVERIFY(!k.keyring->isAnswering());
        QVERIFY_THROWS_EXCEPTION(KeychainItem::KeychainError, store.load());
        QCOMPARE(k.tokens("stall.token").load(), std::optional<std::string>());
        // The event loop runs while the keyring is frozen: nothing waits on it.
        QTRY_COMPARE(k.toldNotAnswering, 1);
        QCOMPARE(k.toldAnswering, 0);
        QCOMPARE(k.toldUnavailable, 0);

        QVERIFY(secrets.resume());
        QTRY_COMPARE_WITH_TIMEOUT(k.toldAnswering, 1, 15'000);
        QVERIFY(k.keyring->isAnswering());
        QCOMPARE(k.toldNotAnswering, 1);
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
        QCOMPARE(k.toldUnavailable, 0);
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
        QCOMPARE(k.toldUnavailable, 1);  // once, however often it fails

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
        QCOMPARE(k.toldUnavailable, 1);
    }

    // After the keyring went away: it starts again, the keyring says so, and
    // what it held is all there.
    void aKeyringThatComesBackIsUsedAgain() {
        TestKeyring k;
        auto store = k.credentials("gone.credentials");
        QVERIFY_THROWS_EXCEPTION(KeychainItem::KeychainError, store.save({user("u1", "access-renewed")}));
        QCOMPARE(k.toldAnswering, 0);

        QVERIFY(secrets.start());
        QTRY_COMPARE_WITH_TIMEOUT(k.toldAnswering, 1, 10'000);
        QVERIFY(TestKeyring().credentials("gone.credentials").load() ==
                std::vector<StoredUser>{user("u1", "access-1")});
        store.save({user("u1", "access-renewed")});
        QVERIFY(store.load() == std::vector<StoredUser>{user("u1", "access-renewed")});
        QVERIFY(secrets.stop());
    }
};

TOLVIK_QTEST_MAIN(PlatformKeyringTest)
#include "platform_keyring_test.moc"
