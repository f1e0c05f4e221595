#include "Support/OutsidePrograms.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// The packages scripts/install-deps installs: the words of its `packages=(…)` list, comments
// left out.
QSet<QString> installedByScript()
{
    QFile script(QStringLiteral(PARLO_SOURCE_DIR "/scripts/install-deps"));
    if (!script.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(script.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("packages=("));
    const qsizetype end = text.indexOf(QStringLiteral("\n)"), start);
    if (start < 0 || end < 0)
        return {};
    QSet<QString> packages;
    const QStringList lines = text.mid(start, end - start).split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.section(QLatin1Char('#'), 0, 0).remove(QStringLiteral("packages=("));
        for (const QString &word :
             line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            packages.insert(word);
    }
    return packages;
}

} // namespace

// A new machine gets what the tests start from the README's command alone.
TEST(OutsidePrograms, EveryPackageTheTestsStartIsInstalledByTheSetupScript)
{
    const QSet<QString> script = installedByScript();
    ASSERT_FALSE(script.isEmpty()) << "scripts/install-deps has no package list";
    for (const OutsidePrograms::Shipped &entry : OutsidePrograms::shipped())
        EXPECT_TRUE(script.contains(entry.package))
            << entry.package.toStdString() << " is not in scripts/install-deps";
}

// Each name in the script is a package that dpkg knows as installed: a name that only another
// package provides reads as missing, so every run would call apt-get again (and fail without
// root).
TEST(OutsidePrograms, EveryPackageOfTheSetupScriptReadsAsInstalled)
{
    const QSet<QString> script = installedByScript();
    ASSERT_FALSE(script.isEmpty()) << "scripts/install-deps has no package list";
    QProcess query;
    query.start(QStringLiteral("dpkg-query"),
                QStringList {QStringLiteral("-W"), QStringLiteral("-f=${Package} ${Status}\n")}
                    + script.values());
    ASSERT_TRUE(query.waitForFinished(30000));
    QSet<QString> installed;
    for (const QString &line : QString::fromUtf8(query.readAllStandardOutput()).split('\n'))
        if (line.endsWith(QStringLiteral(" install ok installed")))
            installed.insert(line.section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0));
    for (const QString &package : script)
        EXPECT_TRUE(installed.contains(package))
            << package.toStdString() << " does not read as installed after scripts/install-deps";
}

// After that command each of them is here, or the sentence says what to install.
TEST(OutsidePrograms, EveryProgramTheTestsStartIsHere)
{
    for (const OutsidePrograms::Shipped &entry : OutsidePrograms::shipped())
        EXPECT_TRUE(OutsidePrograms::installed(entry.program));
}

TEST(OutsidePrograms, AMissingProgramIsNamedWithItsPackageAndTheCommand)
{
    const std::optional<QString> unknown
        = OutsidePrograms::missing(QStringLiteral("/nonexistent/soffice.bin"));
    ASSERT_TRUE(unknown.has_value());
    EXPECT_TRUE(unknown->contains(QStringLiteral("/nonexistent/soffice.bin")));
    EXPECT_TRUE(unknown->contains(QStringLiteral("scripts/install-deps")));
    const QString plugin = OutsidePrograms::installHint(OutsidePrograms::writerGtkPlugin);
    EXPECT_TRUE(plugin.contains(QStringLiteral("libvclplug_gtk3lo.so")));
    EXPECT_TRUE(plugin.contains(QStringLiteral("apt-get install libreoffice-gtk3")));
}
