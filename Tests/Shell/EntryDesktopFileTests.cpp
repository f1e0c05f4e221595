/*
 * Checks what the application leaves in the user's data folder for the desktop, and the pictures
 * it draws for itself. The desktop file tests install into a temporary folder and read the results
 * back, both as settings and as raw bytes. The icon tests count pixels instead of comparing with
 * stored pictures, so they notice a blank or solid image but allow changes in the drawing.
 */
#include "Model/DesktopEntry.h"
#include "Shell/MenuRows.h"
#include "Style/TrayIcons.h"
#include "Support/TestHome.h"
#include "Support/WidgetRendering.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Gives an empty array when the file can't be opened, so a missing file fails the caller's check
// on the content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Two escapes apply in turn. Quoting puts a backslash before a quote, dollar, backtick or
// backslash, and then the desktop file's string rule doubles every backslash: a single backslash
// in the path becomes two, then four. A percent sign is doubled because it would otherwise start a
// field code such as %u.
TEST(EntryDesktopFile, ExecArgumentsAreQuotedAndEscaped)
{
    const struct
    {
        const char *path;
        const char *exec;
    } cases[] = {
        {"/usr/bin/parlo", R"("/usr/bin/parlo")"},
        {"/opt/my apps/parlo", R"("/opt/my apps/parlo")"},
        {R"(/a"b/$c`d)", R"("/a\\"b/\\$c\\`d")"},
        {R"(/back\slash)", R"("/back\\\\slash")"},
        {"/100%/parlo", R"("/100%%/parlo")"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DesktopEntry::execArgument(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec))
            << c.path;
}

TEST(EntryDesktopFile, InstallsTheFileAndIconOnce)
{
    QTemporaryDir data;
    DesktopEntry::install(data.path(), QStringLiteral("/opt/parlo/parlo"));
    const QString desktop
        = data.path() + QStringLiteral("/applications/com.brightfen.parlo.desktop");
    const QString icon
        = data.path() + QStringLiteral("/icons/hicolor/256x256/apps/com.brightfen.parlo.png");

    QSettings entry(desktop, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    EXPECT_EQ(entry.value(QStringLiteral("Name")).toString(), QStringLiteral("Parlo"));
    EXPECT_EQ(entry.value(QStringLiteral("Icon")).toString(),
              QStringLiteral("com.brightfen.parlo"));
    // Compared as raw bytes, since reading through QSettings would undo the quoting. The line
    // breaks at both ends make it a whole line, and %u is where the launcher puts the address
    // being opened.
    EXPECT_TRUE(readAll(desktop).contains("\nExec=\"/opt/parlo/parlo\" %u\n"));
    EXPECT_TRUE(readAll(desktop).contains("\nMimeType=x-scheme-handler/parlo;\n"));
    EXPECT_TRUE(QFileInfo(desktop).permissions().testFlag(QFileDevice::ReadOther));

    const QImage image(icon);
    // Stops here when the icon is missing, because the pixel read below needs a real image.
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(256, 256));
    EXPECT_GT(qAlpha(image.pixel(128, 128)), 0);

    // The icon theme's folders hold the scalable icon and the drawn sizes.
    const QString hicolor = data.path() + QStringLiteral("/icons/hicolor/");
    EXPECT_EQ(readAll(hicolor + QStringLiteral("scalable/apps/com.brightfen.parlo.svg")),
              TrayIcons::applicationSvg());
    // Keeps the comparison above from passing on two empty texts.
    EXPECT_TRUE(TrayIcons::applicationSvg().startsWith("<svg"));
    for (const int size : DesktopEntry::iconSizes)
        EXPECT_EQ(
            QImage(hicolor + QStringLiteral("%1x%1/apps/com.brightfen.parlo.png").arg(size)).size(),
            QSize(size, size))
            << size;

    // A moved executable rewrites the desktop file; the icon stays.
    const QDateTime iconTime = QFileInfo(icon).lastModified();
    DesktopEntry::install(data.path(), QStringLiteral("/usr/bin/parlo"));
    EXPECT_TRUE(readAll(desktop).contains("\nExec=\"/usr/bin/parlo\" %u\n"));
    // An unchanged time shows that the second install left the existing icon alone.
    EXPECT_EQ(QFileInfo(icon).lastModified(), iconTime);
}

// A line break in the path would end the Exec line and let the rest start an entry of its own. No
// text is produced for such a path, and install then does not even create the applications folder.
TEST(EntryDesktopFile, RefusesAnExecutablePathThatWouldBreakTheFile)
{
    QTemporaryDir data;
    EXPECT_FALSE(DesktopEntry::desktopFileText(QStringLiteral("/tmp/x\nExec=evil")));
    DesktopEntry::install(data.path(), QStringLiteral("/tmp/x\nExec=evil"));
    EXPECT_FALSE(QFileInfo::exists(data.path() + QStringLiteral("/applications")));
}

TEST(EntryTrayIcons, EverySymbolIsDrawn)
{
    for (const char *symbol :
         {"function", "waveform.circle.fill", "ellipsis.circle", "exclamationmark.circle"}) {
        const QImage image = TrayIcons::image(QString::fromLatin1(symbol), 64);
        image.save(TestHome::picturePath(
            QStringLiteral("parlo-tray-%1.png").arg(QString::fromLatin1(symbol))));
        const qint64 drawn
            = WidgetRendering::countPixels(image, [](const QColor &c) { return c.alpha() > 128; });
        // Of 4096 pixels, more than 204 and fewer than 3072 must be mostly opaque: the lower bound
        // catches an empty picture, the upper one a filled square.
        EXPECT_GT(drawn, 64 * 64 / 20) << symbol;
        EXPECT_LT(drawn, 64 * 64 * 3 / 4) << symbol;
    }
    TrayIcons::applicationImage(128).save(
        TestHome::picturePath(QStringLiteral("parlo-app-icon.png")));
}

TEST(EntryTrayIcons, TheApplicationIconIsDrawnAtEverySize)
{
    // A tile with a light sign on it: opaque in the middle, clear in the corners, white strokes.
    for (const int size : {16, 48, 88, 256}) {
        const QImage image = TrayIcons::applicationImage(size);
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
        // This point lies on the tile, a fifth of the height above the bottom edge: at size 16 it
        // is (8, 13).
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size - size / 5)), 255) << size;
        const qint64 white = WidgetRendering::countPixels(
            image, [](const QColor &c) { return c.alpha() == 255 && qGray(c.rgb()) > 200; });
        // The bound grows with the area: over 8 white pixels at size 16, over 2184 at 256.
        EXPECT_GT(white, size * size / 30) << size;
    }
    EXPECT_FALSE(TrayIcons::applicationIcon().isNull());
    EXPECT_GE(TrayIcons::applicationIcon().availableSizes().size(), 4);
}

} // namespace
