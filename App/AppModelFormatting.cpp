/*
 * Works out whether dictations get formatted and by what, and publishes the answer as a state, a
 * sentence for the user and a model-server flag. Installing a formatter ends in a refresh, which
 * settles the status at once when there is no session token or the built-in service reports a
 * problem, and otherwise asks the server's health address in a detached coroutine. Each refresh
 * takes a new number, and an answer is published only if its number is still the latest.
 */
#include "AppModel.h"

#include "BuiltInService.h"
#include "Dictation/DictationController.h"
#include "Formatting/FormattingSetup.h"
#include "Model/LocalServiceLauncher.h"
#include "Support/Logging.h"
#include "Tessel.h"

#include <QDir>

namespace {

// The built-in service's configuration file (the service's own name for it).
constexpr const char *configFileName = "parlo-service.conf";

QString throughService(const QString &model, const QString &geminiModel)
{
    if (model == QLatin1String("openai"))
        return QStringLiteral("Your model server, through the %1 service").arg(Tessel::name);
    if (model == QLatin1String("gemini"))
        return QStringLiteral("Gemini (%1), through the %2 service").arg(geminiModel, Tessel::name);
    // Other names end here too, the empty one included, which stands for an answer that named no
    // model.
    return QStringLiteral("The %1 service's language model").arg(Tessel::name);
}

} // namespace

std::optional<QString> AppModel::geminiKey() const
{
    if (!m_services.resolveAPIKey)
        return std::nullopt;
    // Never a prompt: the formatter's own reading asks when it must.
    std::optional<QString> key = m_services.resolveAPIKey(false, QDir::currentPath());
    // A key of nothing but spaces counts as no key; any other is returned untrimmed.
    if (key && key->trimmed().isEmpty())
        key.reset();
    return key;
}

QString AppModel::serviceConfigFile()
{
    const QString path
        = LocalServiceLauncher::dataFolder() + QStringLiteral("/") + QLatin1String(configFileName);
    const QString home = QDir::homePath();
    // The added slash keeps a sibling folder from matching: with home /home/u, /home/u/a becomes
    // ~/a, while /home/u2/a stays whole.
    return path.startsWith(home + u'/') ? u'~' + path.mid(home.size()) : path;
}

QString AppModel::howToTurnOnFormatting()
{
    return FormattingSetup::howToTurnOn(serviceConfigFile());
}

void AppModel::setFormatting(Formatting formatting, QString inUse, bool modelServer)
{
    // An unchanged status emits nothing, so repeated refreshes don't disturb the listeners.
    if (m_formatting == formatting && m_formatterInUse == inUse
        && m_formatterIsModelServer == modelServer)
        return;
    m_formatting = formatting;
    m_formatterInUse = std::move(inUse);
    m_formatterIsModelServer = modelServer;
    emit formattingChanged();
}

void AppModel::installFormatter()
{
    m_controller->formatter = makeFormatter();
    if (keyForService)
        keyForService(geminiKey());
    refreshFormatting();
}

void AppModel::refreshFormatting()
{
    // Counted before the early returns, so that a refresh settled without asking also outdates a
    // request under way: if 4 is waiting and this call makes it 5, the answer to 4 is dropped.
    const quint64 asked = ++m_formattingAsked;
    const std::optional<QString> token = m_services.sessionToken();
    // Why the built-in service is not there, when it is the one in use.
    const QString serviceProblem = settings().serverURL() == Tessel::defaultServerURL()
        ? BuiltInService::problem()
        : QString();
    if (!token || token->isEmpty()) {
        // Without an account the formatter calls Gemini with the user's own key.
        if (geminiKey())
            setFormatting(
                Formatting::on,
                QStringLiteral("Gemini (%1), with your own key").arg(settings().formatterModel)
                    + (serviceProblem.isEmpty() ? QString()
                                                : QStringLiteral(". ") + serviceProblem));
        else
            setFormatting(Formatting::off,
                          serviceProblem.isEmpty() ? howToTurnOnFormatting() : serviceProblem);
        return;
    }
    if (!serviceProblem.isEmpty()) {
        setFormatting(Formatting::unknown, serviceProblem);
        return;
    }
    Async::detach(
        askFormatting(QPointer<AppModel>(this), asked,
                      ParloServer {settings().serverURL(), m_services.network, m_services.clock}));
}

QCoro::Task<> AppModel::askFormatting(QPointer<AppModel> self, quint64 asked, ParloServer server)
{
    Formatting formatting = Formatting::unknown;
    QString inUse;
    bool modelServer = false;
    // Read before the wait, since the model may be gone when the answer comes.
    const QString geminiModel = self ? self->settings().formatterModel : QString();
    try {
        auto asking = server.send("GET", QStringLiteral("v1/health"), std::nullopt, std::nullopt);
        const std::optional<Json> health = co_await asking;
        const auto model
            = health && health->is_object() ? health->find("model") : Json::const_iterator();
        // The object test comes first: for any other answer the iterator is a default one and must
        // not be compared with end().
        const bool named
            = health && health->is_object() && model != health->end() && model->is_string();
        const QString name = named ? QString::fromStdString(model->get<std::string>()) : QString();
        // A health answer that reports no model in its fields says the same as a refusal.
        const auto says = [&](const char *key) -> std::optional<bool> {
            if (!health || !health->is_object())
                return std::nullopt;
            const auto it = health->find(key);
            if (it == health->end() || !it->is_boolean())
                return std::nullopt;
            return it->get<bool>();
        };
        // A missing or non-boolean field gives nullopt, which does not equal false, so only an
        // explicit false means off. An answer with just "ok": true gives on, with the general
        // wording.
        if (name == QLatin1String("none") || says("ok") == false || says("formatting") == false) {
            formatting = Formatting::off;
            inUse = howToTurnOnFormatting();
        } else {
            formatting = Formatting::on;
            inUse = throughService(name, geminiModel);
            modelServer = name == QLatin1String("openai");
        }
    } catch (const ParloServer::ServerError &error) {
        // Only this refusal means off; other server errors leave the status unknown and show their
        // own description.
        if (error.kind() == ParloServer::ServerError::Kind::refused
            && error.code() == QLatin1String("no_model")) {
            formatting = Formatting::off;
            inUse = howToTurnOnFormatting();
        } else {
            inUse = error.description();
        }
    } catch (...) {
        // The status stays unknown; the next ask (a change of settings, a sign-in) tries again.
        Logging::warnGivenUp(lcApp(), "The formatter's status was not read");
    }
    if (!self || asked != self->m_formattingAsked)
        co_return;
    self->setFormatting(formatting, std::move(inUse), modelServer);
}
