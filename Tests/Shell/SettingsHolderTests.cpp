#include "Model/SettingsHolder.h"

#include "Store/SettingsStore.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TesselSettings withLanguage(const QString &language)
{
    TesselSettings settings;
    settings.language = language;
    return settings;
}

} // namespace

// The views hear of an assignment before the change handler runs, each with the previous value,
// and both see the new value already stored.
TEST(SettingsHolder, AnnouncesToViewsThenToTheChangeHandler)
{
    SettingsHolder holder(withLanguage(QStringLiteral("en")));
    QStringList heard;
    QObject::connect(&holder, &SettingsHolder::followUp, [&](const TesselSettings &previous) {
        heard
            << QStringLiteral("followUp %1->%2").arg(previous.language, holder.settings().language);
    });
    QObject::connect(&holder, &SettingsHolder::changed, [&](const TesselSettings &previous) {
        heard
            << QStringLiteral("changed %1->%2").arg(previous.language, holder.settings().language);
    });

    holder.set(withLanguage(QStringLiteral("de")));

    EXPECT_EQ(heard,
              (QStringList {QStringLiteral("changed en->de"), QStringLiteral("followUp en->de")}));
    EXPECT_EQ(holder.settings().language, QStringLiteral("de"));
}

// A handler that assigns again (as forgetting a session does) runs the second round in full
// inside the first; an equal value is announced all the same.
TEST(SettingsHolder, AnAssignmentInsideTheHandlerIsAnnouncedInFull)
{
    SettingsHolder holder(withLanguage(QStringLiteral("en")));
    QStringList heard;
    QObject::connect(&holder, &SettingsHolder::changed, [&](const TesselSettings &previous) {
        heard << QStringLiteral("changed ") + previous.language;
    });
    QObject::connect(&holder, &SettingsHolder::followUp, [&](const TesselSettings &previous) {
        heard << QStringLiteral("followUp ") + previous.language;
        if (previous.language == QLatin1String("en"))
            holder.set(holder.settings());
    });

    holder.set(withLanguage(QStringLiteral("fr")));

    EXPECT_EQ(heard,
              (QStringList {QStringLiteral("changed en"), QStringLiteral("followUp en"),
                            QStringLiteral("changed fr"), QStringLiteral("followUp fr")}));
    EXPECT_EQ(holder.settings().language, QStringLiteral("fr"));
}

// Every assignment is on disk before anyone hears of it: a view or a part that reads the file
// back reads the value it is told of.
TEST(SettingsHolder, StoresEachAssignmentBeforeAnnouncingIt)
{
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto file = [&] {
        return std::make_shared<QSettings>(folder.filePath(QStringLiteral("settings.conf")),
                                           QSettings::IniFormat);
    };
    SettingsHolder holder(withLanguage(QStringLiteral("en")),
                          std::make_shared<SettingsStore>(file()));
    QStringList readBack;
    const auto readFile = [&, read = 0]() mutable {
        // Read from a copy: QSettings answers a second object on one file from memory.
        const QString copy = folder.filePath(QStringLiteral("copy%1.conf").arg(++read));
        QFile::copy(folder.filePath(QStringLiteral("settings.conf")), copy);
        readBack << SettingsStore(std::make_shared<QSettings>(copy, QSettings::IniFormat))
                        .load()
                        .language;
    };
    QObject::connect(&holder, &SettingsHolder::changed, readFile);
    QObject::connect(&holder, &SettingsHolder::followUp, readFile);

    holder.set(withLanguage(QStringLiteral("de")));
    holder.set(withLanguage(QStringLiteral("fr")));

    EXPECT_EQ(readBack, (QStringList {"de", "de", "fr", "fr"}));
}
