#pragma once

#include "TesselSettings.h"

#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

// Keeps the settings record between runs as JSON data under "settings.v1" in a user-defaults
// suite (the INI file $XDG_CONFIG_HOME/<suite>.conf). Never throws: what cannot be read gives the
// defaults, what cannot be written is kept in memory and written with the next save. A standard
// file that cannot be read (too large, cut short, not settings) is moved aside under a new name
// when the suite is opened; one that is no regular file is left alone while the settings live in a
// fallback suite. Either is reported (standardDefaultsProblem).
class SettingsStore
{
public:
    static inline const QString standardSuiteName = QStringLiteral("com.brightfen.parlo");
    static inline const QString snapshotSuiteName = QStringLiteral("com.brightfen.parlo.snapshot");
    static inline const QString olderSuiteName = QStringLiteral("dev.tessel.Tessel");
    // Where the settings go while the standard suite's file is not a regular file (a FIFO, a
    // folder, a link to a device), so that the edits of a session are kept.
    static inline const QString fallbackSuiteName = QStringLiteral("com.brightfen.parlo.fallback");
    // Where a stored value that no longer decodes is kept before a save replaces it.
    static inline const QString unreadableKey = QStringLiteral("settings.v1.unreadable");
    // What SaveProblems hears about this store as.
    static inline const QString keptAs = QStringLiteral("your settings");

    // The suite to use: the snapshot suite when PARLO_DATA_DIR is non-empty, else the standard
    // domain (the fallback suite while the standard file cannot be used). Other parts of the
    // application keep their own keys in it. Its file is first moved aside ("….conf.unreadable")
    // when it cannot be read.
    static std::shared_ptr<QSettings> standardDefaults();
    // Why the standard suite's file cannot be used and where the settings go instead, or where
    // an unreadable one was moved at this start (told by the first call only), for the user;
    // nothing when it can be used.
    static std::optional<QString> standardDefaultsProblem();
    // The suite of that name, or nothing when it cannot be opened.
    static std::shared_ptr<QSettings> suite(const QString &name);

    explicit SettingsStore(std::shared_ptr<QSettings> defaults);

    const std::shared_ptr<QSettings> &defaults() const { return m_defaults; }
    const QString &key() const { return m_key; }

    TesselSettings load() const;
    // Whether the suite holds a settings record at all (readable or not): none means a first
    // start, or settings lost or moved aside.
    bool hasStoredSettings() const;
    // False when the file could not be written: it is left as it was, the settings are kept here
    // (load gives them) until a later save writes them, and SaveProblems is told.
    bool save(const TesselSettings &settings) const;
    // Writes settings an earlier save could not write; nothing when none wait.
    void savePending() const;

private:
    bool isStandardDomain() const;
    void carryOverOlderSettings() const;
    void keepUnreadableValue() const;

    std::shared_ptr<QSettings> m_defaults;
    QString m_key = QStringLiteral("settings.v1");
    mutable std::optional<QByteArray> m_unsaved;
};
