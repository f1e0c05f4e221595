// Keychain items against the real gnome-keyring of the headless desktop.
#include "KeychainCondition.h"

#include "LLM/APIKey.h"
#include "Platform/Secret/SecretStore.h"
#include "Store/KeychainCopy.h"
#include "Store/KeychainStore.h"
#include "Store/PendingSignOuts.h"
#include "Store/SessionTokenStore.h"
#include "Support/AsyncTesting.h"
#include "Tessel.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

// The Secret Service's secret structure (oayays).
struct DBusSecret
{
    // A secret is valid for one session, so this has to be the path OpenSession returned, which
    // SecretServiceBus::secret() fills in.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
// QVariant::fromValue needs this to carry the struct as a call argument; how it is written to the
// bus is registered separately, in the SecretServiceBus constructor.
Q_DECLARE_METATYPE(DBusSecret)

QDBusArgument &operator<<(QDBusArgument &argument, const DBusSecret &secret)
{
    // The fields go out in the order of the signature, inside one structure. Without
    // beginStructure and endStructure they would be four separate arguments and the service would
    // not recognise the call.
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusSecret &secret)
{
    // Mirrors the writing operator field by field. The tests here never read a secret back, but
    // qDBusRegisterMetaType needs both operators to compile.
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

namespace {

using StringMap = QMap<QString, QString>;

const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString defaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");

// Direct access to the Secret Service for arranging and inspecting what the store sees.
class SecretServiceBus
{
public:
    // Opens the session that each secret sent later refers to. With the "plain" algorithm values
    // cross the bus unencrypted, so they can be put into DBusSecret as they are, with no
    // parameters; its input is an empty string wrapped in a variant.
    SecretServiceBus()
    {
        // Both types must be registered before the first call that carries them, or QtDBus cannot
        // marshal the arguments.
        qDBusRegisterMetaType<DBusSecret>();
        qDBusRegisterMetaType<StringMap>();
        QDBusMessage reply = service().call(QStringLiteral("OpenSession"), QStringLiteral("plain"),
                                            QVariant::fromValue(QDBusVariant(QString())));
        // A good reply holds two values, the algorithm's output and the session path. An error
        // reply does not have that shape, so m_session stays empty and isOpen() reports the
        // failure.
        if (reply.arguments().size() == 2)
            m_session = qvariant_cast<QDBusObjectPath>(reply.arguments().at(1));
    }

    bool isOpen() const { return !m_session.path().isEmpty(); }

    QDBusObjectPath createItem(const QString &collection, const QString &account,
                               const QByteArray &value)
    {
        // The two attributes are what lookups match on, and itemCount() searches by the same pair.
        // The label plays no part in finding the item.
        const QVariantMap properties {
            {QStringLiteral("org.freedesktop.Secret.Item.Label"),
             QStringLiteral("arranged by a test")},
            {QStringLiteral("org.freedesktop.Secret.Item.Attributes"),
             QVariant::fromValue(StringMap {{QStringLiteral("service"), Tessel::bundleIdentifier},
                                            {QStringLiteral("account"), account}})}};
        QDBusInterface target(secretsName, collection,
                              QStringLiteral("org.freedesktop.Secret.Collection"));
        // The last argument is "replace": with false the item is added beside one that has the
        // same attributes, so a caller looping over values has to remove each item itself.
        const QDBusMessage reply = target.call(QStringLiteral("CreateItem"), properties,
                                               QVariant::fromValue(secret(value)), false);
        return reply.arguments().isEmpty()
            ? QDBusObjectPath()
            : qvariant_cast<QDBusObjectPath>(reply.arguments().at(0));
    }

    // A collection of its own with a known password, so that it can be locked and opened again
    // without a prompt.
    QDBusObjectPath createCollection(const QByteArray &password)
    {
        // Made through gnome-keyring's internal interface because the standard CreateCollection
        // leaves the choice of password to a prompt. The password travels as a secret structure,
        // so it needs the open session as well.
        const QVariantMap properties {{QStringLiteral("org.freedesktop.Secret.Collection.Label"),
                                       QStringLiteral("locked test collection")}};
        const QDBusMessage reply
            = internal().call(QStringLiteral("CreateWithMasterPassword"), properties,
                              QVariant::fromValue(secret(password)));
        return reply.arguments().isEmpty()
            ? QDBusObjectPath()
            : qvariant_cast<QDBusObjectPath>(reply.arguments().at(0));
    }

    // True for a normal reply. QtDBus reports a refusal and a timeout alike as an error message,
    // so both give false.
    bool lock(const QDBusObjectPath &collection)
    {
        const QDBusMessage reply = service().call(
            QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath> {collection}));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    // Unlocks with the known password first, so that no prompter is needed. Neither reply is
    // looked at; a caller that cares checks afterwards with itemCount().
    void unlockAndDelete(const QDBusObjectPath &collection, const QByteArray &password)
    {
        internal().call(QStringLiteral("UnlockWithMasterPassword"), QVariant::fromValue(collection),
                        QVariant::fromValue(secret(password)));
        QDBusInterface(secretsName, collection.path(),
                       QStringLiteral("org.freedesktop.Secret.Collection"))
            .call(QStringLiteral("Delete"));
    }

    // Items with the account, locked or not.
    int itemCount(const QString &account)
    {
        // The reply holds two lists, the unlocked matches and the locked ones. Any other shape
        // gives -1, so that a failed search cannot pass for "no items" in a test that expects 0.
        const QDBusMessage reply = service().call(
            QStringLiteral("SearchItems"),
            QVariant::fromValue(StringMap {{QStringLiteral("service"), Tessel::bundleIdentifier},
                                           {QStringLiteral("account"), account}}));
        if (reply.arguments().size() != 2)
            return -1;
        int count = 0;
        // Adds up both lists: one item in the default collection and one in a locked collection
        // make 1 + 1 = 2.
        for (const QVariant &list : reply.arguments())
            count += qdbus_cast<QList<QDBusObjectPath>>(list).size();
        return count;
    }

private:
    DBusSecret secret(const QByteArray &value) const
    {
        return {m_session, {}, value, QStringLiteral("text/plain")};
    }
    // QDBusInterface cannot be copied or moved; returning it by value works because the temporary
    // is built directly in the caller's place.
    static QDBusInterface service()
    {
        return QDBusInterface(secretsName, secretsPath,
                              QStringLiteral("org.freedesktop.Secret.Service"));
    }
    // This interface belongs to gnome-keyring and is not part of the Secret Service standard, so
    // the tests that lock a collection need that very service.
    static QDBusInterface internal()
    {
        return QDBusInterface(
            secretsName, secretsPath,
            QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"));
    }

    QDBusObjectPath m_session;
};

// Stands in for the desktop's password prompter: notes every request and turns it down, so a
// prompt ends at once instead of waiting for a person.
class RefusingPrompter : public QDBusVirtualObject
{
public:
    // Returning true tells QtDBus that the message is dealt with; with false it would send an
    // error reply of its own.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        ++requests;
        connection.send(message.createErrorReply(QDBusError::AccessDenied,
                                                 QStringLiteral("no prompts in tests")));
        return true;
    }
    QString introspect(const QString &) const override { return {}; }

    // Counts every message that reaches the object, whatever its method, so 0 means that the
    // prompter was not contacted at all.
    std::atomic<int> requests = 0;
};

// Stands in for the password prompter and answers nothing until told to, so a prompt stays
// open as long as a person would leave it.
class HoldingPrompter : public QDBusVirtualObject
{
public:
    // Claims the message without replying, which leaves the caller waiting. The copy is kept
    // because the late reply has to be built from the original message.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        held.append(message);
        return true;
    }
    QString introspect(const QString &) const override { return {}; }

    void refuseAll(QDBusConnection connection)
    {
        // Empties the list before replying, so each message is answered once and the call can be
        // repeated for prompts that arrive later. With nothing held it does nothing.
        for (const QDBusMessage &message : std::exchange(held, {}))
            connection.send(message.createErrorReply(QDBusError::AccessDenied,
                                                     QStringLiteral("no prompts in tests")));
    }

    // Filled while the event loop of the prompter's thread runs, so a test has to wait with
    // qWaitFor to see a message appear.
    QList<QDBusMessage> held;
};

// Serves the prompter's names on the session bus while it lives.
class PrompterOnBus
{
public:
    // The object is registered before the names, so that it is already there when a call to either
    // name arrives. The bus does not own the prompter, which therefore has to outlive this object;
    // the tests declare it first.
    explicit PrompterOnBus(QDBusVirtualObject *prompter)
    {
        registered = connection.registerVirtualObject(QStringLiteral("/org/gnome/keyring/Prompter"),
                                                      prompter);
        // registerService stands before the && so that the second name is still tried after a
        // failure. The flag ends up true when the object and both names were registered.
        for (const QString &name : names)
            registered = connection.registerService(name) && registered;
    }
    // Gives the names up first, so that new prompts stop coming here before the object goes away.
    ~PrompterOnBus()
    {
        for (const QString &name : names)
            connection.unregisterService(name);
        connection.unregisterObject(QStringLiteral("/org/gnome/keyring/Prompter"));
    }

    // A handle to the shared session connection. It is public because HoldingPrompter::refuseAll
    // has to reply on the connection the messages came in on.
    QDBusConnection connection = QDBusConnection::sessionBus();
    bool registered = false;

private:
    const QStringList names {QStringLiteral("org.gnome.keyring.SystemPrompter"),
                             QStringLiteral("org.gnome.keyring.PrivatePrompter")};
};

// Works on the desktop's real keyring, where items outlive a test, so the three accounts are
// emptied both before and after each one. A test that makes its own collection must delete that
// itself.
class KeychainStoreTest : public ::testing::Test
{
protected:
    SecretServiceBus bus;

    void SetUp() override
    {
        ASSERT_TRUE(bus.isOpen());
        clear();
    }
    void TearDown() override { clear(); }

    static void clear()
    {
        // Has to come first: while disabled is set, saves return false and the assertions below
        // would fail. It also undoes the flag for a test that stopped halfway.
        KeychainStore::disabled = false;
        // An empty value or nullopt removes the item, and removing one that does not exist must
        // succeed too, as it does on a clean start.
        ASSERT_TRUE(KeychainStore::saveAPIKey(QString()));
        ASSERT_TRUE(KeychainStore::saveSessionToken(std::nullopt));
        ASSERT_TRUE(KeychainStore::savePendingSignOuts(QString()));
    }

    // A collection of its own, locked, holding an API key item; none when a step failed.
    QDBusObjectPath lockedKeyCollection(const QByteArray &password)
    {
        // The item is added while the new collection is still open, and the lock comes last. The
        // returned path is empty if any of the three steps fails.
        const QDBusObjectPath collection = bus.createCollection(password);
        if (collection.path().isEmpty()
            || bus.createItem(collection.path(), KeychainStore::apiKeyAccount, "locked-key")
                   .path()
                   .isEmpty()
            || !bus.lock(collection))
            return {};
        return collection;
    }
};

TEST_F(KeychainStoreTest, APIKeyIsTrimmedOnSavingAndReplacesTheOldItem)
{
    ASSERT_TRUE(KeychainStore::saveAPIKey(QStringLiteral("first")));
    // Trimming takes the outer blanks and the newline but leaves the inner space and the non-ASCII
    // letter.
    ASSERT_TRUE(KeychainStore::saveAPIKey(QStringLiteral("  AIza-key é\n")));
    EXPECT_EQ(KeychainStore::loadAPIKey(false), QStringLiteral("AIza-key é"));
    EXPECT_EQ(KeychainStore::loadAPIKey(true), QStringLiteral("AIza-key é"));
    // One item after two saves shows that the second replaced the first instead of being added
    // beside it.
    EXPECT_EQ(bus.itemCount(KeychainStore::apiKeyAccount), 1);
    EXPECT_EQ(KeychainStore::loadSessionToken(), std::nullopt);
}

TEST_F(KeychainStoreTest, SessionTokenIsStoredUntrimmed)
{
    ASSERT_TRUE(KeychainStore::saveSessionToken(QStringLiteral(" token ")));
    EXPECT_EQ(KeychainStore::loadSessionToken(), QStringLiteral(" token "));
    EXPECT_EQ(KeychainStore::loadAPIKey(false), std::nullopt);
}

TEST_F(KeychainStoreTest, SignOutsToSendAgainAreKeptInTheKeyringItemOfTheirOwn)
{
    KeychainPendingSignOuts pending;
    // The second entry's time is 100 higher, so the load below has to return the two in reverse.
    const std::vector<PendingSignOuts::Entry> kept {
        {QStringLiteral("http://127.0.0.1:8787"), QStringLiteral("pst_first"), 1781092800},
        {QStringLiteral("https://parlo.example"), QStringLiteral("pst_second"), 1781092900}};
    auto saved = AsyncTesting::observe(pending.save(kept));
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return saved->ended; }));
    ASSERT_TRUE(saved->succeeded() && *saved->value);
    // Two entries, one item: the whole list is stored under a single account.
    EXPECT_EQ(bus.itemCount(KeychainStore::pendingSignOutsAccount), 1);
    EXPECT_EQ(KeychainStore::loadSessionToken(), std::nullopt);

    auto loaded = AsyncTesting::observe(pending.load());
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return loaded->ended; }));
    ASSERT_TRUE(loaded->succeeded());
    // Newest first.
    EXPECT_EQ(*loaded->value, (std::vector<PendingSignOuts::Entry> {kept[1], kept[0]}));

    auto emptied = AsyncTesting::observe(pending.save({}));
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return emptied->ended; }));
    EXPECT_EQ(bus.itemCount(KeychainStore::pendingSignOutsAccount), 0);
}

TEST_F(KeychainStoreTest, BlankValuesRemoveTheItems)
{
    const auto key = [] { return KeychainStore::loadAPIKey(true); };
    const auto token = [] { return KeychainStore::loadSessionToken(); };
    struct Case
    {
        const char *name;
        std::function<bool()> save;
        std::function<std::optional<QString>()> load;
        QString account;
    };
    const std::vector<Case> cases = {
        {"blank key", [] { return KeychainStore::saveAPIKey(QStringLiteral(" \t\n")); }, key,
         KeychainStore::apiKeyAccount},
        {"no token", [] { return KeychainStore::saveSessionToken(std::nullopt); }, token,
         KeychainStore::sessionTokenAccount},
        {"empty token", [] { return KeychainStore::saveSessionToken(QString()); }, token,
         KeychainStore::sessionTokenAccount},
    };
    for (const Case &c : cases) {
        // Both items are stored again in each round, so every case removes something that really
        // exists.
        ASSERT_TRUE(KeychainStore::saveAPIKey(QStringLiteral("key")));
        ASSERT_TRUE(KeychainStore::saveSessionToken(QStringLiteral("token")));
        EXPECT_TRUE(c.save()) << c.name;
        EXPECT_EQ(c.load(), std::nullopt) << c.name;
        // Counting on the bus tells a removed item from one stored blank, which would load as
        // nothing as well.
        EXPECT_EQ(bus.itemCount(c.account), 0) << c.name;
    }
}

TEST_F(KeychainStoreTest, DataThatIsNotTextLoadsAsNothing)
{
    // The bytes 0xff and 0xfe never occur in UTF-8; the second value has no bytes at all. Both are
    // put in over the bus, past the store's own saving.
    for (const QByteArray &data : {QByteArray("\xff\xfe key"), QByteArray()}) {
        ASSERT_FALSE(
            bus.createItem(defaultCollection, KeychainStore::apiKeyAccount, data).path().isEmpty());
        EXPECT_EQ(KeychainStore::loadAPIKey(false), std::nullopt) << data.toHex().constData();
        ASSERT_TRUE(KeychainStore::saveAPIKey(QString()));
    }
}

TEST_F(KeychainStoreTest, DisabledActsAsAnEmptyUnwritableKeychain)
{
    // Stored while the keychain is enabled, so that the end of the test can show that disabling
    // hides the items and does not delete them.
    ASSERT_TRUE(KeychainStore::saveAPIKey(QStringLiteral("stored-key")));
    ASSERT_TRUE(KeychainStore::saveSessionToken(QStringLiteral("stored-token")));
    const QTemporaryDir folder;
    QFile env(folder.path() + "/.env");
    ASSERT_TRUE(env.open(QIODevice::WriteOnly));
    env.write("TESSEL_API_KEY=file-key\n");
    env.close();

    KeychainStore::disabled = true;
    EXPECT_EQ(KeychainStore::loadAPIKey(true), std::nullopt);
    EXPECT_EQ(KeychainStore::loadSessionToken(), std::nullopt);
    EXPECT_FALSE(KeychainStore::saveAPIKey(QStringLiteral("other")));
    EXPECT_FALSE(KeychainStore::saveSessionToken(std::nullopt));
    EXPECT_EQ(KeychainStore::resolveAPIKey(true, folder.path()), QStringLiteral("file-key"));
    // The variable wins over the .env file and is trimmed: " env-key " resolves to "env-key".
    qputenv("TESSEL_API_KEY", " env-key ");
    EXPECT_EQ(KeychainStore::resolveAPIKey(true, folder.path()), QStringLiteral("env-key"));

    KeychainStore::disabled = false;
    // The variable and the file are both still there, so this shows that the stored key comes
    // before either of them.
    EXPECT_EQ(KeychainStore::resolveAPIKey(false, folder.path()), QStringLiteral("stored-key"));
    qunsetenv("TESSEL_API_KEY");
    EXPECT_EQ(KeychainStore::loadSessionToken(), QStringLiteral("stored-token"));
}

// The application's copy: what it writes it holds at once, and a read fetches both items afresh.
TEST_F(KeychainStoreTest, TheCopyHoldsWhatItWroteAndReadsBothItemsAfresh)
{
    const auto copy = std::make_shared<KeychainCopy>();
    ASSERT_TRUE(copy->writeSessionToken(QStringLiteral("tok-1")));
    ASSERT_TRUE(copy->writeAPIKey(QStringLiteral(" AIza-copy \n")));
    EXPECT_EQ(copy->sessionToken(), QStringLiteral("tok-1"));
    EXPECT_EQ(copy->apiKey(), QStringLiteral("AIza-copy"));
    EXPECT_EQ(copy->resolveAPIKey(QDir::tempPath()), QStringLiteral("AIza-copy"));

    // A new copy starts empty, although the keyring already holds both items; it takes read() to
    // fill it.
    const auto fresh = std::make_shared<KeychainCopy>();
    EXPECT_FALSE(fresh->sessionToken());
    auto reading = AsyncTesting::observe(KeychainCopy::read(fresh));
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return reading->ended; }, 10000));
    EXPECT_EQ(fresh->sessionToken(), QStringLiteral("tok-1"));
    EXPECT_EQ(fresh->apiKey(), QStringLiteral("AIza-copy"));

    // Signing out: the token leaves the copy at once and the keyring once it has deleted it.
    KeychainSessionTokens tokens(copy);
    auto deleting = AsyncTesting::observe(tokens.saveAwaited(std::nullopt));
    // Checked before the event loop runs again, so the token has to be gone from the copy without
    // waiting for the deletion to be reported.
    EXPECT_FALSE(tokens.load());
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return deleting->ended; }, 10000));
    EXPECT_TRUE(deleting->value && *deleting->value);
    EXPECT_EQ(KeychainStore::loadSessionToken(), std::nullopt);
    auto rereading = AsyncTesting::observe(tokens.loadAwaited());
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return rereading->ended; }, 10000));
    // Two levels: the outer value says that the read gave a result, the inner nullopt that there
    // is no token.
    ASSERT_TRUE(rereading->value);
    EXPECT_EQ(*rereading->value, std::nullopt);
}

TEST_F(KeychainStoreTest, ALockedItemReadsAsNothingWithoutAPrompt)
{
    const QByteArray password = QUuid::createUuid().toByteArray();
    const QDBusObjectPath collection = lockedKeyCollection(password);
    ASSERT_FALSE(collection.path().isEmpty());

    RefusingPrompter prompter;
    auto onBus = std::make_unique<PrompterOnBus>(&prompter);
    ASSERT_TRUE(onBus->registered);

    // The store is called off the main thread so that this thread can answer for the prompter.
    const auto load = [](bool allowInteraction) {
        QFuture<std::optional<QString>> result = QtConcurrent::run(
            [allowInteraction] { return KeychainStore::loadAPIKey(allowInteraction); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.isFinished(); }, 20000));
        return result.result();
    };

    EXPECT_EQ(load(false), std::nullopt);
    // A call that ran out of time would also return nullopt; this makes sure the service itself
    // answered.
    EXPECT_TRUE(SecretStore::answering()) << "cut off by the call's own time limit, not answered";
    EXPECT_EQ(prompter.requests, 0);

    // With interaction the service asks to unlock; turned down, the key stays unread.
    EXPECT_EQ(load(true), std::nullopt);
    // Shows that the second nullopt came by way of a refused prompt and not from a lookup that
    // never asked.
    EXPECT_GT(prompter.requests, 0);

    onBus.reset();
    bus.unlockAndDelete(collection, password);
    EXPECT_EQ(bus.itemCount(KeychainStore::apiKeyAccount), 0);
}

TEST_F(KeychainStoreTest, AQuietLookupDoesNotWaitForAnOpenPrompt)
{
    // Two items now match the account, this one in the open default collection and "locked-key" in
    // the locked one. The quiet lookup has to return this one.
    ASSERT_TRUE(KeychainStore::saveAPIKey(QStringLiteral("default-key")));
    const QByteArray password = QUuid::createUuid().toByteArray();
    const QDBusObjectPath collection = lockedKeyCollection(password);
    ASSERT_FALSE(collection.path().isEmpty());

    HoldingPrompter prompter;
    PrompterOnBus onBus(&prompter);
    ASSERT_TRUE(onBus.registered);

    // An interactive lookup asks to unlock the locked item and waits on the open prompt.
    QFuture<std::optional<QString>> interactive
        = QtConcurrent::run([] { return KeychainStore::loadAPIKey(true); });
    // The quiet lookup must not start before the prompt is open, or it could finish first and
    // prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter.held.isEmpty(); }, 20000));

    QFuture<std::optional<QString>> quiet
        = QtConcurrent::run([] { return KeychainStore::loadAPIKey(false); });
    // Kept for later instead of asserted here: leaving the test now would abandon two running
    // lookups with the prompt still open.
    const bool answered = QTest::qWaitFor([&] { return quiet.isFinished(); }, 10000);
    // The prompt has to be still open at this point, or the quiet lookup had nothing to wait for.
    EXPECT_FALSE(interactive.isFinished());
    prompter.refuseAll(onBus.connection);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Repeated on each pass because a further prompt may arrive after the first refusal,
            // and it would hold its lookup again.
            prompter.refuseAll(onBus.connection);
            return interactive.isFinished() && quiet.isFinished();
        },
        60000));
    EXPECT_TRUE(answered) << "the quiet lookup waited for the prompt";
    EXPECT_EQ(quiet.result(), QStringLiteral("default-key"));

    bus.unlockAndDelete(collection, password);
}

// The desktop's own keyring, unlocked.
TEST_F(KeychainStoreTest, TheDesktopsKeyringIsOpen)
{
    // conditionNow() also returns open when the call does not finish in time, but it records a
    // failure of its own then, so a timeout cannot pass this test.
    EXPECT_EQ(conditionNow(), SecretStore::Condition::open);
}

} // namespace
