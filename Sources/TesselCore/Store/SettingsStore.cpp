#include "SettingsStore.h"

#include "SaveProblems.h"
#include "SettingsSync.h"
#include "Support/Files.h"
#include "Support/Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <utility>

namespace {

QString suitePath(const QString &name)
{
    return Files::preferencesFolder() + QLatin1Char('/') + name + QStringLiteral(".conf");
}

bool isData(const QVariant &value)
{
    return value.typeId() == QMetaType::QByteArray;
}

std::optional<TesselSettings> decoded(const QVariant &value)
{
    if (!isData(value))
        return std::nullopt;
    try {
        return JsonCoding::decode(value.toByteArray()).get<TesselSettings>();
    } catch (const std::exception &) {
        Logging::warnGivenUp(lcStore(), "The stored settings are unreadable");
        return std::nullopt;
    }
}

// What was moved aside at this start, said to the user once (standardDefaultsProblem).
std::optional<QString> &keptAsideNotice()
{
    static std::optional<QString> notice;
    return notice;
}

// A regular settings file that cannot be read (too large, not INI, or its settings do not decode:
// cut short by a crash or a full disk, written by something else) is moved aside under a new
// name, as the history's files are, so that the settings start afresh without losing it. A FIFO,
// folder or device at the path is left alone (the fallback suite serves then).
void keepAsideIfUnreadable(const QString &name)
{
    const QString path = suitePath(name);
    const QFileInfo info(path);
    if (!info.isFile())
        return;
    bool unreadable = info.size() > Files::defaultReadLimit;
    if (!unreadable) {
        const QSettings settings(path, QSettings::IniFormat);
        const QVariant stored = settings.value(QStringLiteral("settings.v1"));
        unreadable
            = settings.status() == QSettings::FormatError || (stored.isValid() && !decoded(stored));
    }
    if (!unreadable)
        return;
    QString aside = path + QStringLiteral(".unreadable");
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".unreadable-") + QString::number(n);
    if (!QFile::rename(path, aside))
        return;
    keptAsideNotice() = QStringLiteral("The settings file couldn\u2019t be read, so Parlo starts "
                                       "with its default settings. The file was kept as "
                                       "\u201c%1\u201d.")
                            .arg(aside);
}

// The suite holds the user's e-mail, snippets and dictionary words: before anything is written
// the file is made private (created 0600 in a 0700 folder, or narrowed when it was wider).
void makePrivate(const QSettings &settings)
{
    const QString path = settings.fileName();
    if (path.isEmpty())
        return; // a suite in memory
    Files::ensureFolder(QFileInfo(path).path());
    QFile file(path);
    if (!file.exists()) {
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, Files::privateFile))
            file.close();
    } else if (file.permissions() != Files::privateFile) {
        file.setPermissions(Files::privateFile);
    }
}

} // namespace

std::shared_ptr<QSettings> SettingsStore::suite(const QString &name)
{
    // QSettings opens the file itself, blocking and unbounded: a FIFO there would hang the
    // application before its first window, a link to a device would feed it without end.
    if (Files::unreadableReason(suitePath(name)))
        return nullptr;
    auto settings = std::make_shared<QSettings>(suitePath(name), QSettings::IniFormat);
    if (settings->status() != QSettings::NoError)
        return nullptr;
    return settings;
}

std::shared_ptr<QSettings> SettingsStore::standardDefaults()
{
    if (!qEnvironmentVariableIsEmpty("PARLO_DATA_DIR")) {
        keepAsideIfUnreadable(snapshotSuiteName);
        if (auto snapshot = suite(snapshotSuiteName))
            return snapshot;
    }
    keepAsideIfUnreadable(standardSuiteName);
    if (auto standard = suite(standardSuiteName))
        return standard;
    // Something that is not a settings file at the path is left alone: the settings go to the
    // fallback suite, or, when that cannot be used either, live in memory only.
    if (Files::unreadableReason(suitePath(standardSuiteName))) {
        if (auto fallback = suite(fallbackSuiteName))
            return fallback;
        return std::make_shared<QSettings>(QString(), QSettings::IniFormat);
    }
    // An unreadable file still gives a suite: reads see nothing, writes replace it.
    return std::make_shared<QSettings>(suitePath(standardSuiteName), QSettings::IniFormat);
}

std::optional<QString> SettingsStore::standardDefaultsProblem()
{
    // Said once: the next start finds a readable file.
    if (std::optional<QString> notice = std::exchange(keptAsideNotice(), std::nullopt))
        return notice;
    if (!qEnvironmentVariableIsEmpty("PARLO_DATA_DIR")
        && !Files::unreadableReason(suitePath(snapshotSuiteName)))
        return std::nullopt;
    const QString standard = suitePath(standardSuiteName);
    const std::optional<QString> reason = Files::unreadableReason(standard);
    if (!reason)
        return std::nullopt;
    if (!Files::unreadableReason(suitePath(fallbackSuiteName)))
        return QStringLiteral("The settings file can\u2019t be used: %1 Parlo keeps your settings "
                              "in \u201c%2\u201d instead.")
            .arg(*reason, suitePath(fallbackSuiteName));
    return QStringLiteral("The settings file can\u2019t be used: %1 Changes to settings are kept "
                          "only until Parlo quits.")
        .arg(*reason);
}

SettingsStore::SettingsStore(std::shared_ptr<QSettings> defaults) : m_defaults(std::move(defaults))
{ }

bool SettingsStore::hasStoredSettings() const
{
    return m_defaults->contains(m_key);
}

bool SettingsStore::isStandardDomain() const
{
    return QFileInfo(m_defaults->fileName()).absoluteFilePath()
        == QFileInfo(suitePath(standardSuiteName)).absoluteFilePath();
}

void SettingsStore::carryOverOlderSettings() const
{
    if (isData(m_defaults->value(m_key)) || !isStandardDomain())
        return;
    const auto older = suite(olderSuiteName);
    if (!older)
        return;
    const QVariant data = older->value(m_key);
    if (!isData(data))
        return;
    makePrivate(*m_defaults);
    keepUnreadableValue();
    m_defaults->setValue(m_key, data);
    m_defaults->sync();
}

// Settings that do not decode read as the defaults; before anything replaces them, they are
// kept under their own key so that the user's words, snippets and choices can be recovered.
void SettingsStore::keepUnreadableValue() const
{
    const QVariant stored = m_defaults->value(m_key);
    if (!stored.isValid() || decoded(stored))
        return;
    m_defaults->setValue(unreadableKey, stored);
}

TesselSettings SettingsStore::load() const
{
    carryOverOlderSettings();
    // Settings the disk refused are still the newest ones.
    if (m_unsaved)
        if (const auto unsaved = decoded(*m_unsaved))
            return *unsaved;
    return decoded(m_defaults->value(m_key)).value_or(TesselSettings());
}

bool SettingsStore::save(const TesselSettings &settings) const
{
    QByteArray data;
    try {
        data = JsonCoding::encode(Json(settings), {.escapeSlashes = true});
    } catch (const std::exception &) {
        Logging::warnGivenUp(lcStore(), "The settings were not saved");
        return false;
    }
    makePrivate(*m_defaults);
    keepUnreadableValue();
    m_defaults->setValue(m_key, data);
    const QString &what = keptAs;
    if (const Files::WriteResult written = SettingsSync::sync(*m_defaults); !written) {
        m_unsaved = data;
        SaveProblems::shared().failed(what, written.reason);
        return false;
    }
    m_unsaved.reset();
    SaveProblems::shared().saved(what);
    return true;
}

void SettingsStore::savePending() const
{
    if (!m_unsaved)
        return;
    if (const auto unsaved = decoded(*m_unsaved))
        save(*unsaved);
}
