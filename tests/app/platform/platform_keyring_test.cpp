// The keychain stores against gnome-keyring in a private session
// (scripts/test-session.sh): round trips, missing items, a locked keyring and
// no keyring at all. The test functions run in order; the last one stops the
// keyring.

#include <QTest>

#include "SecretServiceControl.h"
#include "Tolvik/Platform/KeychainCredentialStore.h"
#include "Tolvik/Platform/KeychainIntegrationTokenStore.h"
#include "Tolvik/Platform/Keyring.h"
#include "TolvikCore/Engine/StoredUser.h"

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

// A keyring with its own "tell the user" count.
struct TestKeyring {
    std::shared_ptr<Keyring> keyring = std::make_shared<Keyring>(QDBusConnection::sessionBus(), 20'000);
    int toldUnavailable = 0;
    TestKeyring() {
        keyring->setOnUnavailable([this] { ++toldUnavailable; });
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

        item.saveData(R"({"users": []})");
        QVERIFY_THROWS_EXCEPTION(DecodingError, KeychainCredentialStore(item).load());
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

    // Last: stops the keyring for the rest of the session.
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
};

QTEST_MAIN(PlatformKeyringTest)
#include "platform_keyring_test.moc"
