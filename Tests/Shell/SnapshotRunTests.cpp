// The built executable in snapshot mode: two runs side by side, one into an existing folder given
// as a relative path, one into a folder that cannot be made.
#include "Support/WidgetRendering.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString parlo = QStringLiteral(PARLO_BINARY_DIR "/App/parlo");
constexpr int runMs = 240000;

// Every base name with its picture size in points, in the order of a run; an invalid size for the
// settings window, drawn at the size it takes on a 1366×768 desktop with the tab shown.
const QList<std::pair<QString, QSize>> &pictures()
{
    static const QList<std::pair<QString, QSize>> list = [] {
        QList<std::pair<QString, QSize>> l;
        for (const char *page : {"0-welcome", "1-signIn", "2-microphone", "3-accessibility",
                                 "4-model", "5-key", "6-tryIt", "7-math", "8-done"})
            l.append({QStringLiteral("onboarding-") + QLatin1String(page), {620, 590}});
        l.append({QStringLiteral("sign-in"), {480, 420}});
        l.append({QStringLiteral("sign-in-keyring"), {480, 600}});
        l.append({QStringLiteral("home"), {900, 640}});
        for (const char *section : {"history", "dictionary", "help"})
            l.append({QStringLiteral("home-") + QLatin1String(section), {900, 640}});
        for (const char *tab : {"settings", "settings-general", "settings-output"})
            l.append({QLatin1String(tab), QSize()});
        for (const char *reason : {"nothingFocused", "notAllowedToType", "passwordField"})
            l.append({QStringLiteral("resultbox-") + QLatin1String(reason), {320, 190}});
        l.append({QStringLiteral("card-math"), {460, 190}});
        l.append({QStringLiteral("editor"), {460, 250}});
        l.append({QStringLiteral("editor-docs"), {460, 280}});
        l.append({QStringLiteral("card-error"), {460, 120}});
        for (const char *bar :
             {"blocked", "listening", "working", "done", "problem", "message", "hint"})
            l.append({QStringLiteral("bar-") + QLatin1String(bar), {360, 48}});
        return l;
    }();
    return list;
}

bool isWindow(const QString &name)
{
    return name.startsWith(QStringLiteral("onboarding")) || name.startsWith(QStringLiteral("home"))
        || name.startsWith(QStringLiteral("settings"))
        || name.startsWith(QStringLiteral("sign-in"));
}

// Pixels that differ clearly from the picture's most common colour.
int inkAgainstBackground(const QImage &image)
{
    const QRgb background = WidgetRendering::commonestColour(image);
    return int(WidgetRendering::countPixels(image, [background](const QColor &colour) {
        const QRgb c = colour.rgba();
        const int distance = std::abs(qRed(c) - qRed(background))
            + std::abs(qGreen(c) - qGreen(background)) + std::abs(qBlue(c) - qBlue(background))
            + std::abs(qAlpha(c) - qAlpha(background));
        return distance > 60;
    }));
}

double meanLightness(const QImage &image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qGray(image.pixel(x, y));
    return sum / (image.width() * image.height());
}

struct SnapshotProcess
{
    QProcess process;
    QString out;
    QString err;
    int status = -1;
};

class SnapshotRun : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        root = new QTemporaryDir;
        const QDir dir(root->path());
        for (const char *name : {"home", "config", "tmp", "data", "out", "blocked", "runtime"})
            dir.mkpath(QString::fromLatin1(name));
        // A session always has one; without it Qt warns on stderr.
        QFile::setPermissions(dir.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::copy(QStringLiteral(PARLO_SOURCE_DIR "/README.md"), dir.filePath("out/keep.txt"));
        QFile stale(dir.filePath("out/home-light.png"));
        stale.open(QIODevice::WriteOnly);
        stale.write("not a picture");
        stale.close();
        QFile marker(dir.filePath("data/mine.txt"));
        marker.open(QIODevice::WriteOnly);
        marker.close();
        dir.mkpath(QStringLiteral("config/autostart"));
        QFile other(dir.filePath("config/autostart/other.desktop"));
        other.open(QIODevice::WriteOnly);
        other.close();
        QFile file(dir.filePath("blocked/file"));
        file.open(QIODevice::WriteOnly);
        file.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.filePath("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath("config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath("home"));
        env.insert(QStringLiteral("TMPDIR"), dir.filePath("tmp"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath("runtime"));
        env.insert(QStringLiteral("PARLO_DATA_DIR"), dir.filePath("data"));

        good = new SnapshotProcess;
        good->process.setProcessEnvironment(env);
        good->process.setWorkingDirectory(dir.path());
        good->process.start(
            parlo,
            {QStringLiteral("--snapshot"), QStringLiteral("out"), QStringLiteral("--self-test")});
        bad = new SnapshotProcess;
        bad->process.setProcessEnvironment(env);
        bad->process.start(parlo, {QStringLiteral("--snapshot"), dir.filePath("blocked/file/x")});
        for (SnapshotProcess *run : {good, bad}) {
            run->process.waitForFinished(runMs);
            run->out = QString::fromUtf8(run->process.readAllStandardOutput());
            run->err = QString::fromUtf8(run->process.readAllStandardError());
            run->status
                = run->process.exitStatus() == QProcess::NormalExit ? run->process.exitCode() : -1;
        }
    }

    static void TearDownTestSuite()
    {
        delete good;
        delete bad;
        delete root;
    }

    static QString path(const QString &relative) { return QDir(root->path()).filePath(relative); }

    static inline QTemporaryDir *root = nullptr;
    static inline SnapshotProcess *good = nullptr;
    static inline SnapshotProcess *bad = nullptr;
};

TEST_F(SnapshotRun, WritesEveryPictureInLightAndDarkAndSaysSo)
{
    EXPECT_EQ(good->status, 0);
    EXPECT_EQ(good->out, QStringLiteral("wrote 64 snapshots to %1\n").arg(path("out")));

    QStringList expected {QStringLiteral("keep.txt")};
    for (const auto &[name, size] : pictures())
        expected << name + QStringLiteral("-light.png") << name + QStringLiteral("-dark.png");
    expected.sort();
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files, QDir::Name), expected);
}

TEST_F(SnapshotRun, TheFinalLineIsTheOnlyOutput)
{
    // Neither the formula renderer's engine nor its helper processes add a line of their own.
    EXPECT_EQ(good->err, QString());
    // The refused run's only line on its error output is its reason.
    EXPECT_TRUE(bad->err.startsWith(QStringLiteral("Parlo can't write snapshots to ")))
        << bad->err.toStdString();
    EXPECT_EQ(bad->err.count(u'\n'), 1) << bad->err.toStdString();
    EXPECT_EQ(good->out.count(u'\n'), 1) << good->out.toStdString();
}

TEST_F(SnapshotRun, EveryPictureHasItsSizeAndIsNotBlank)
{
    for (const auto &[name, size] : pictures())
        for (const char *appearance : {"light", "dark"}) {
            const QString file = path(QStringLiteral("out/%1-%2.png").arg(name, appearance));
            const QImage image(file);
            ASSERT_FALSE(image.isNull()) << qPrintable(file);
            if (size.isValid()) {
                EXPECT_EQ(image.size(), size) << qPrintable(file);
            } else {
                // As wide as its pages need and within a 1366×768 desktop, title bar left out;
                // every tab as wide as the others.
                EXPECT_GE(image.width(), 480) << qPrintable(file);
                EXPECT_LE(image.width(), 1358) << qPrintable(file);
                EXPECT_LE(image.height(), 732) << qPrintable(file);
                EXPECT_EQ(
                    image.width(),
                    QImage(path(QStringLiteral("out/settings-%1.png").arg(appearance))).width());
            }
            // A blank picture has next to none; one line of text has a few hundred.
            const int least = name.startsWith(QStringLiteral("bar-")) ? 150 : 300;
            EXPECT_GE(inkAgainstBackground(image), least) << qPrintable(file);
        }
}

// The settings window is as tall as the tab shown needs, as it opens: the short Account tab is
// shorter than General, and no picture has an empty band below its last row.
TEST_F(SnapshotRun, EachSettingsTabIsAsTallAsItNeeds)
{
    for (const char *appearance : {"light", "dark"}) {
        const auto picture = [&](const char *tab) {
            return QImage(
                path(QStringLiteral("out/%1-%2.png").arg(QLatin1String(tab), appearance)));
        };
        EXPECT_LT(picture("settings").height(), picture("settings-general").height()) << appearance;
        for (const char *tab : {"settings", "settings-general", "settings-output"}) {
            const QImage image = picture(tab);
            ASSERT_FALSE(image.isNull()) << tab;
            // The bottom 72 points: the last row, the tab's frame and the window's margin.
            const QImage bottom = image.copy(0, image.height() - 72, image.width(), 72);
            EXPECT_GE(inkAgainstBackground(bottom), 100) << tab << " " << appearance;
        }
    }
}

// Each picture of the catalogue shows something of its own: no two bar pictures are the same.
TEST_F(SnapshotRun, NoTwoBarPicturesAreAlike)
{
    QHash<QByteArray, QString> seen;
    for (const auto &[name, size] : pictures()) {
        if (!name.startsWith(QStringLiteral("bar-")))
            continue;
        QFile file(path(QStringLiteral("out/%1-light.png").arg(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(name);
        const QByteArray digest
            = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
        EXPECT_FALSE(seen.contains(digest))
            << qPrintable(name) << " is the same picture as " << qPrintable(seen.value(digest));
        seen.insert(digest, name);
    }
}

TEST_F(SnapshotRun, WindowsFollowTheAppearanceAndCardsDoNot)
{
    for (const auto &[name, size] : pictures()) {
        const QImage light(path(QStringLiteral("out/%1-light.png").arg(name)));
        const QImage dark(path(QStringLiteral("out/%1-dark.png").arg(name)));
        if (isWindow(name)) {
            EXPECT_GT(meanLightness(light), 180) << qPrintable(name);
            EXPECT_LT(meanLightness(dark), 90) << qPrintable(name);
        } else if (name.startsWith(QStringLiteral("bar-"))) {
            // The grey backdrop stands behind the whole bar panel in both appearances.
            for (const QImage &image : {light, dark})
                EXPECT_EQ(image.pixelColor(0, 0), QColor(140, 140, 140)) << qPrintable(name);
        } else {
            // Cards float on a clear backdrop: their corners stay transparent.
            for (const QImage &image : {light, dark})
                EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << qPrintable(name);
        }
    }
}

// The card shows its mathematics typeset: on the math card only the typeset formula is drawn in
// the card's dark ink (the destination and the LaTeX as typed are in the muted colour), so an
// empty formula place leaves no such pixels at all.
TEST_F(SnapshotRun, TheCardsFormulaIsDrawn)
{
    for (const char *appearance : {"light", "dark"}) {
        const QString file = path(QStringLiteral("out/card-math-%1.png").arg(appearance));
        const QImage image(file);
        ASSERT_FALSE(image.isNull()) << qPrintable(file);
        int inkRows = 0;
        int ink = 0;
        for (int y = 0; y < image.height(); ++y) {
            int row = 0;
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > 200 && pixel.lightness() < 70)
                    ++row;
            }
            ink += row;
            inkRows += row > 0 ? 1 : 0;
        }
        EXPECT_GE(inkRows, 10) << qPrintable(file);
        EXPECT_GE(ink, 150) << qPrintable(file);
    }
}

TEST_F(SnapshotRun, KeepsOtherFilesAndReplacesItsOwn)
{
    QFile keep(path("out/keep.txt"));
    QFile readme(QStringLiteral(PARLO_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(keep.open(QIODevice::ReadOnly));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    EXPECT_EQ(keep.readAll(), readme.readAll());
    EXPECT_FALSE(QImage(path("out/home-light.png")).isNull());
}

TEST_F(SnapshotRun, LeavesTheUsersDataAndNoSampleFolderBehind)
{
    EXPECT_EQ(QDir(path("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList {QStringLiteral("mine.txt")});
    EXPECT_EQ(QDir(path("tmp")).entryList({QStringLiteral("parlo-snapshot-*")}, QDir::AllEntries),
              QStringList());
    // The run's settings went to the snapshot suite, with the sample words last assigned.
    QFile suite(path("config/com.brightfen.parlo.snapshot.conf"));
    ASSERT_TRUE(suite.open(QIODevice::ReadOnly));
    EXPECT_TRUE(suite.readAll().contains("Orvina"));
    EXPECT_FALSE(QFile::exists(path("config/com.brightfen.parlo.conf")));
}

TEST_F(SnapshotRun, LeavesTheLoginItemsAsTheyWere)
{
    // The closing setup page is drawn, with its "open at log-in" switch, yet no autostart entry
    // appears: the run's login item is a stand-in.
    EXPECT_EQ(QDir(path("config/autostart")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList {QStringLiteral("other.desktop")});
}

TEST_F(SnapshotRun, AFolderThatCannotBeMadeGivesCountZeroAndStatusOne)
{
    EXPECT_EQ(bad->status, 1);
    EXPECT_EQ(bad->out, QStringLiteral("wrote 0 snapshots to %1\n").arg(path("blocked/file/x")));
    // The reason, in the system's words: "blocked/file" is a file.
    EXPECT_TRUE(
        bad->err.contains(QStringLiteral("Parlo can't write snapshots to %1: Not a directory")
                              .arg(path("blocked/file/x"))))
        << bad->err.toStdString();
}

} // namespace
