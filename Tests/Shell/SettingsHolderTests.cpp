#include "Model/SettingsHolder.h"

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
