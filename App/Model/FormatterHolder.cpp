/*
 * Builds the formatter in use from what the keychain holds, a session token first and otherwise a
 * Gemini key, and works out what to tell the user about it. Changes of the account, of the
 * settings, of a saved key and of the keyring end in installFormatter, which swaps the formatter,
 * announces it and calls refreshFormatting. That either settles the status at once or asks the
 * service's health address in a detached coroutine; m_formattingAsked numbers these rounds so that
 * a late answer to an old one is dropped. Work on other threads comes back to the main thread
 * before it touches this object.
 */
#include "Model/FormatterHolder.h"

#include "BuiltInService.h"
#include "Formatting/FormatterPrompt.h"
#include "Formatting/FormattingSetup.h"
#include "Formatting/LLMFormatter.h"
#include "LLM/GeminiClient.h"
#include "LLM/ParloServer.h"
#include "LLM/ParloServerClient.h"
#include "Model/AccountModel.h"
#include "Model/Keychain.h"
#include "Model/LocalServiceLauncher.h"
#include "Model/SettingsHolder.h"
#include "Support/Logging.h"
#include "Tessel.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// The built-in service's configuration file (the service's own name for it).
constexpr const char *configFileName = "parlo-service.conf";

bool nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

std::shared_ptr<Formatter> formatterFor(std::shared_ptr<LLMClient> client, const QString &model)
{
    // Each formatter gets its own validator, while the KaTeX engine and the prompt are shared by
    // them all.
    return std::make_shared<LLMFormatter>(std::move(client),
                                          std::make_shared<KaTeXValidator>(KaTeXEngine::shared()),
                                          model, FormatterPrompt::shared());
}

std::shared_ptr<GeminiClient> geminiClient(const QString &key,
                                           std::shared_ptr<QNetworkAccessManager> network,
                                           std::shared_ptr<Clock> clock)
{
    return std::make_shared<GeminiClient>(key, std::move(network), 7, nullptr,
                                          GeminiClient::Sleep {}, std::move(clock));
}

QString throughService(const QString &model, const QString &geminiModel)
{
    // `model` is the name from the health answer. A name other than these two, or none at all,
    // gets the general wording at the end.
    if (model == QLatin1String("openai"))
        return QStringLiteral("Your model server, through the %1 service").arg(Tessel::name);
    if (model == QLatin1String("gemini"))
        return QStringLiteral("Gemini (%1), through the %2 service").arg(geminiModel, Tessel::name);
    return QStringLiteral("The %1 service's language model").arg(Tessel::name);
}

// The keychain calls of the settings run here, one at a time: an unlock prompt is never shown
// twice.
QThreadPool &keychainCalls()
{
    return Async::pool(QStringLiteral("keychain"), 1);
}

} // namespace

FormatterHolder::FormatterHolder(SettingsHolder &settings, AccountModel &account,
                                 std::shared_ptr<Keychain> keychain,
                                 std::shared_ptr<QNetworkAccessManager> network,
                                 std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent), m_settings(settings), m_account(account),
      m_keychain(keychain ? std::move(keychain) : Keychain::none()), m_network(std::move(network)),
      m_clock(std::move(clock))
{
    // A keychain that does not answer is read again when it does; meanwhile the account says
    // why it is signed out.
    watchKeyring();
    // Asked after the listener is in place: a keyring that starts to answer between the two calls
    // still leads to keyringAnswered.
    const bool keyringSilent = !m_keychain->answering();
    // Not installFormatter: nobody can be connected to this object's signals yet, and the
    // formatting status is first worked out when installFormatter runs.
    m_formatter = makeFormatter();
    if (keyringSilent) {
        // Noted instead of flashed, for the same reason; remindKeyringSilent says it later, and
        // keychainRead sees the flag and doesn't say it a second time.
        m_keyringSilentAtStart = true;
        m_account.setAccountError(keyringNotAnsweringMessage());
    }
    // Signed in or out: another formatter is in use.
    connect(&m_account, &AccountModel::formatterStale, this, &FormatterHolder::installFormatter);
    connect(&m_settings, &SettingsHolder::followUp, this, &FormatterHolder::settingsChanged);
}

void FormatterHolder::settingsChanged(const TesselSettings &previous)
{
    const TesselSettings &now = m_settings.settings();
    // These are the settings makeFormatter builds into the client and the formatter. A change of
    // any other setting keeps the formatter and asks the service nothing.
    if (previous.formatterModel != now.formatterModel || previous.serverURL() != now.serverURL())
        installFormatter();
}

FormatterHolder::~FormatterHolder()
{
    // The keychain is shared and may outlive this object, so the listener is taken out. A call it
    // has already queued finds its QPointer null and does nothing.
    m_keychain->whenAnswering(nullptr);
}

QString FormatterHolder::serviceConfigFile()
{
    const QString path
        = LocalServiceLauncher::dataFolder() + QStringLiteral("/") + QLatin1String(configFileName);
    const QString home = QDir::homePath();
    // For display: with the home `/home/u`, `/home/u/x/parlo-service.conf` becomes
    // `~/x/parlo-service.conf`. The slash in the test keeps `/home/u2` from passing for a folder
    // inside `/home/u`.
    return path.startsWith(home + u'/') ? u'~' + path.mid(home.size()) : path;
}

QString FormatterHolder::howToTurnOnFormatting()
{
    return FormattingSetup::howToTurnOn(serviceConfigFile());
}

QString FormatterHolder::keyringNotAnsweringMessage()
{
    return QStringLiteral("The keyring isn’t answering, so Parlo can’t read your session or API "
                          "key yet. Check for a keyring prompt; Parlo reads them again as soon "
                          "as the keyring answers.");
}

// Besides building the formatter, this sets the account's signed-in state and hasAPIKey from the
// same reading, so callers that compare the state before and after must note it first. The result
// is never null.
std::shared_ptr<Formatter> FormatterHolder::makeFormatter()
{
    const TesselSettings &settings = m_settings.settings();
    const std::optional<QString> token = m_keychain->sessionToken();
    std::shared_ptr<LLMClient> client;
    if (nonEmpty(token)) {
        m_account.setSignedIn(true);
        // With a session no key is looked up, yet the flag is set: here it means that the
        // formatter has something to sign its requests with, not that a Gemini key is stored.
        setHasAPIKey(true);
        ParloServer server {settings.serverURL(), m_network, m_clock};
        client = std::make_shared<ParloServerClient>(std::move(server), *token, m_clock);
    } else {
        m_account.setSignedIn(false);
        // Passing true lets this reading prompt, which geminiKey avoids by passing false.
        const std::optional<QString> key = m_keychain->resolveAPIKey(true, QDir::currentPath());
        setHasAPIKey(nonEmpty(key));
        // Without a key the client is still made, with an empty one; refreshFormatting is what
        // reports formatting as off then.
        client = geminiClient(key.value_or(QString()), m_network, m_clock);
    }
    return formatterFor(std::move(client), settings.formatterModel);
}

void FormatterHolder::installFormatter()
{
    // Swapped before the signals, so that a listener asking for the formatter gets the new one.
    // The key sent with keyInstalled is looked up whether or not a session is in use.
    m_formatter = makeFormatter();
    emit replaced();
    emit keyInstalled(geminiKey());
    refreshFormatting();
}

std::optional<QString> FormatterHolder::geminiKey() const
{
    // Never a prompt: the formatter's own reading asks when it must.
    std::optional<QString> key = m_keychain->resolveAPIKey(false, QDir::currentPath());
    // A key of blanks counts as none, so callers need to test only whether there is one.
    if (key && key->trimmed().isEmpty())
        key.reset();
    return key;
}

QCoro::Task<bool> FormatterHolder::keychainHoldsAPIKey() const
{
    // The lookup holds the keychain itself rather than this object, and nothing after the wait
    // uses a member, so the holder may go while an unlock prompt is open.
    const std::shared_ptr<Keychain> keychain = m_keychain;
    const auto lookup = [keychain] { return nonEmpty(keychain->storedAPIKey(true)); };
    co_return co_await Async::run(keychainCalls(), lookup);
}

QCoro::Task<bool> FormatterHolder::saveAPIKey(const QString &key)
{
    const QPointer<FormatterHolder> self(this);
    // Key and keychain are copied into the call before the coroutine first waits, so the caller's
    // reference needn't last until the write is done.
    const auto write = [keychain = m_keychain, key] { return keychain->saveAPIKey(key); };
    const bool stored = co_await Async::run(keychainCalls(), write);
    // The holder may have been destroyed during the wait; the caller still learns whether the key
    // was stored.
    if (!self)
        co_return stored;
    // A refused save may still have removed the old key: the formatter follows the keychain.
    installFormatter();
    co_return stored;
}

void FormatterHolder::setHasAPIKey(bool has)
{
    if (m_hasAPIKey == has)
        return;
    m_hasAPIKey = has;
    emit hasAPIKeyChanged();
}

void FormatterHolder::setFormatting(Formatting formatting, QString inUse, bool modelServer)
{
    // The three values change together under one signal, and an equal set is silent, so repeated
    // refreshes don't make listeners redraw.
    if (m_formatting == formatting && m_formatterInUse == inUse
        && m_formatterIsModelServer == modelServer)
        return;
    m_formatting = formatting;
    m_formatterInUse = std::move(inUse);
    m_formatterIsModelServer = modelServer;
    emit formattingChanged();
}

void FormatterHolder::refreshFormatting()
{
    // Counted up even when no question follows. If question 4 is still open when the user signs
    // out, this round is 5, and the answer to 4 finds 4 != 5 and can't overwrite the signed-out
    // status.
    const quint64 asked = ++m_formattingAsked;
    const TesselSettings &settings = m_settings.settings();
    const std::optional<QString> token = m_keychain->sessionToken();
    // Why the built-in service is not there, when it is the one in use.
    const QString serviceProblem = settings.serverURL() == Tessel::defaultServerURL()
        ? BuiltInService::problem()
        : QString();
    if (serviceProblem != m_serviceProblem) {
        m_serviceProblem = serviceProblem;
        emit serviceProblemChanged();
    }
    // Signed out, the user's own key alone turns formatting on, and a service problem is merely
    // added to the text. Without a key it is off, and the text is the problem if there is one,
    // otherwise how to turn formatting on.
    if (!token || token->isEmpty()) {
        // Without an account the formatter calls Gemini with the user's own key.
        if (geminiKey())
            setFormatting(
                Formatting::on,
                QStringLiteral("Gemini (%1), with your own key").arg(settings.formatterModel)
                    + (serviceProblem.isEmpty() ? QString()
                                                : QStringLiteral(". ") + serviceProblem));
        else
            setFormatting(Formatting::off,
                          serviceProblem.isEmpty() ? howToTurnOnFormatting() : serviceProblem);
        // Whether the service would format once signed in: then that is what is missing.
        if (!geminiKey() && serviceProblem.isEmpty())
            Async::detach(askServiceModel(QPointer<FormatterHolder>(this), asked,
                                          ParloServer {settings.serverURL(), m_network, m_clock}));
        else
            setServiceFormats(false);
        return;
    }
    // This flag is about what signing in would bring, so it is cleared once there is a session.
    setServiceFormats(false);
    if (!serviceProblem.isEmpty()) {
        setFormatting(Formatting::unknown, serviceProblem);
        return;
    }
    // Until the answer comes, the earlier status stays shown, since setFormatting is called only
    // at the end of askFormatting.
    Async::detach(askFormatting(QPointer<FormatterHolder>(this), asked,
                                ParloServer {settings.serverURL(), m_network, m_clock}));
}

bool FormatterHolder::signedIn() const
{
    return m_account.signedIn();
}

void FormatterHolder::setServiceFormats(bool formats)
{
    if (m_serviceFormats == formats)
        return;
    m_serviceFormats = formats;
    // Shares its signal with setFormatting, so a listener should read both the status and this
    // flag when it arrives.
    emit formattingChanged();
}

QCoro::Task<> FormatterHolder::askServiceModel(QPointer<FormatterHolder> self, quint64 asked,
                                               ParloServer server)
{
    // False unless an answer proves otherwise, so a failed request and an unusable answer end the
    // same way.
    bool formats = false;
    try {
        // The health answer needs no account; a service without a model refuses it.
        const std::optional<Json> health
            = co_await server.send("GET", QStringLiteral("v1/health"), std::nullopt, std::nullopt);
        if (health && health->is_object()) {
            const auto model = health->find("model");
            const auto ok = health->find("ok");
            // A model must be named and not be `none`, and `ok` counts against it only as an
            // explicit false. So `{"model":"gemini"}` gives true, while
            // `{"model":"gemini","ok":false}` and `{"ok":true}` give false.
            formats = model != health->end() && model->is_string()
                && model->get<std::string>() != "none"
                && (ok == health->end() || !ok->is_boolean() || ok->get<bool>());
        }
    } catch (...) {
        // Not known: the tab says what it says without an answer.
    }
    // Checked after the wait, on both the normal and the failed path: the holder may be gone, or a
    // later refresh may have replaced this question.
    if (!self || asked != self->m_formattingAsked)
        co_return;
    self->setServiceFormats(formats);
}

QCoro::Task<> FormatterHolder::askFormatting(QPointer<FormatterHolder> self, quint64 asked,
                                             ParloServer server)
{
    Formatting formatting = Formatting::unknown;
    QString inUse;
    bool modelServer = false;
    // Read before the wait, so the text names the model that was set when the question was asked.
    // A change meanwhile starts a new round, and this answer is dropped.
    const QString geminiModel = self ? self->m_settings.settings().formatterModel : QString();
    try {
        auto asking = server.send("GET", QStringLiteral("v1/health"), std::nullopt, std::nullopt);
        const std::optional<Json> health = co_await asking;
        // The default iterator only fills the other branch; `named` repeats the object test before
        // it compares or reads it.
        const auto model
            = health && health->is_object() ? health->find("model") : Json::const_iterator();
        const bool named
            = health && health->is_object() && model != health->end() && model->is_string();
        const QString name = named ? QString::fromStdString(model->get<std::string>()) : QString();
        // A health answer that reports no model in its fields says the same as a refusal.
        const auto says = [&](const char *key) -> std::optional<bool> {
            if (!health || !health->is_object())
                return std::nullopt;
            const auto it = health->find(key);
            // A missing field or one that isn't a boolean is nothing rather than false, so the
            // comparisons with false below hold only for an explicit false.
            // `{"model":"gemini","formatting":false}` is off; without `formatting` it would be on.
            if (it == health->end() || !it->is_boolean())
                return std::nullopt;
            return it->get<bool>();
        };
        if (name == QLatin1String("none") || says("ok") == false || says("formatting") == false) {
            formatting = Formatting::off;
            inUse = howToTurnOnFormatting();
        } else {
            formatting = Formatting::on;
            inUse = throughService(name, geminiModel);
            modelServer = name == QLatin1String("openai");
        }
    } catch (const ParloServer::ServerError &error) {
        // Only this refusal says that the service has no model. Other server errors, such as a
        // failed request, leave the status unknown and show their own description.
        if (error.kind() == ParloServer::ServerError::Kind::refused
            && error.code() == QLatin1String("no_model")) {
            formatting = Formatting::off;
            inUse = howToTurnOnFormatting();
        } else {
            inUse = error.description();
        }
    } catch (...) {
        // The status stays unknown; the next ask (a change of settings, a sign-in) tries again.
        Logging::warnGivenUp(lcAppModel(), "The formatter's status was not read");
    }
    if (!self || asked != self->m_formattingAsked)
        co_return;
    self->setFormatting(formatting, std::move(inUse), modelServer);
}

// --- The keychain's reads ---

void FormatterHolder::start()
{
    readKeychain(true);
}

QCoro::Task<> FormatterHolder::readFinished() const
{
    return m_keychainRead.finished();
}

void FormatterHolder::remindKeyringSilent()
{
    // For a caller to use once something is connected to `flash`, which can't be so while the
    // constructor runs.
    if (m_keyringSilentAtStart)
        emit flash(QStringLiteral("The keyring isn’t answering"),
                   QStringLiteral("exclamationmark.triangle.fill"));
}

void FormatterHolder::watchKeyring()
{
    // The listener is called on the keyring's own thread; the work runs on the main thread.
    const QPointer<FormatterHolder> self(this);
    // The listener holds a QPointer and queues on the application object, so whether this object
    // still exists is tested on the main thread, just before the call.
    m_keychain->whenAnswering([self] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self)
                    self->keyringAnswered();
            },
            Qt::QueuedConnection);
    });
}

void FormatterHolder::keyringAnswered()
{
    // Asked again because the call was queued: the keyring may have gone silent since.
    if (!m_keychain->answering())
        return;
    // The key and the session could not be read until now.
    if (m_keychain->keepsCopy())
        readKeychain(false);
    else
        keychainRead(false);
}

void FormatterHolder::readKeychain(bool first)
{
    // A keychain without a copy is read directly by makeFormatter, which the constructor has
    // already done, so there is nothing to fetch here.
    if (!m_keychain->keepsCopy())
        return;
    // `first` travels with the read, since keychainRead treats the read at start differently from
    // one made when the keyring answers later.
    m_keychainRead.start([self = QPointer<FormatterHolder>(this), keychain = m_keychain,
                          first](CancelToken token) -> QCoro::Task<> {
        auto reading = keychain->read();
        co_await reading;
        // A cancelled read leaves the formatter and the account as they are.
        if (self && !token.isCancelled())
            self->keychainRead(first);
    });
}

void FormatterHolder::keychainRead(bool first)
{
    if (!m_keychain->answering()) {
        // Said once, at start; the listener reads again when the keyring answers.
        if (first && !m_keyringSilentAtStart) {
            m_keyringSilentAtStart = true;
            m_account.setAccountError(keyringNotAnsweringMessage());
            emit flash(QStringLiteral("The keyring isn’t answering"),
                       QStringLiteral("exclamationmark.triangle.fill"));
        }
        return;
    }
    // Noted before installFormatter, whose makeFormatter sets the signed-in state from the new
    // reading.
    const bool wasSignedIn = m_account.signedIn();
    installFormatter();
    // Removes only the keyring's own message; an error the account has for another reason stays.
    if (m_account.accountError() == keyringNotAnsweringMessage())
        m_account.setAccountError(std::nullopt);
    // The state a keyring that answered at once would have given: a sign-in window opened
    // meanwhile goes, and the account is asked about.
    if (!m_account.needsSignIn())
        m_account.closeSignInWindow();
    // Signed out while the keyring was silent and signed in now: the account is asked about here.
    // After the read at start, or when the session was already known, it isn't.
    if (!first && m_account.signedIn() && !wasSignedIn)
        Async::detach(m_account.refreshAccount());
}
