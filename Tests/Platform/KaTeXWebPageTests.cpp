/*
 * Checks how the KaTeX folder is copied from the resources into a versioned folder under the
 * caches, and how web pages are loaded from that copy. The fixture tests call prepare with a
 * temporary source and target, so they can damage, omit or rename files freely. The later tests
 * use the real resources and caches through folder and load, and share one copy that is remembered
 * for the process. A test that removes this copy must therefore restore it for those that follow.
 */
#include "Platform/KaTeXWebPage.h"
#include "Support/Files.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <gtest/gtest.h>

namespace {

// Creates missing parent folders and replaces an existing file. A failed open ends only this
// helper: the test is marked as failed, but its caller goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList relativeFiles(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // Directory iteration has no guaranteed order; sorting lets two trees be compared as plain
    // lists.
    files.sort();
    return files;
}

QStringList pageFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("page-*.html")}, QDir::Files);
}

// A stand-in for the resources' "katex" folder.
class FakeResources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        resources = temp.filePath(QStringLiteral("katex"));
        // Only a path: the folder is not created here, so prepare has to cope with caches that do
        // not exist yet.
        caches = temp.filePath(QStringLiteral("caches"));
        writeFile(resources + "/katex.min.js", "var katex = {};");
        writeFile(resources + "/katex.min.css", ".katex {}");
        writeFile(resources + "/fonts/KaTeX_Main-Regular.woff2", "font");
        writeFile(resources + "/VERSION", "0.19.1\n");
    }

    QTemporaryDir temp;
    QString resources;
    QString caches;
};

// Looks at recorded signals before waiting, since wait only notices new ones: the second page may
// finish while the test still waits for the first. The result is the success flag of the first
// load.
bool waitForLoad(QSignalSpy &loadFinished)
{
    return (!loadFinished.isEmpty() || loadFinished.wait(20000))
        && loadFinished.first().first().toBool();
}

// Turns the asynchronous script call into a blocking one by running the event loop until the
// callback arrives. After ten seconds without an answer the result is an invalid QVariant, which
// reads as an empty string or 0.
QVariant evaluate(QWebEnginePage &page, const QString &script)
{
    QVariant result;
    bool done = false;
    page.runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return result;
}

} // namespace

TEST(KaTeXWebPageTest, HeadLoadsStylesheetAndScriptRelativeToThePage)
{
    EXPECT_EQ(
        KaTeXWebPage::head,
        R"(<link rel="stylesheet" href="katex.min.css"><script src="katex.min.js"></script>)");
    EXPECT_EQ(KaTeXWebPage::head.size(), 80);
}

TEST_F(FakeResources, FirstPreparationCopiesTheWholeFolder)
{
    const std::optional<QString> folder = KaTeXWebPage::prepare(resources, caches);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, caches + "/Parlo/katex-0.19.1");
    EXPECT_EQ(relativeFiles(*folder), relativeFiles(resources));
    // The versioned folder must be the sole entry, so no intermediate folder may remain beside it.
    EXPECT_EQ(QDir(caches + "/Parlo").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList {"katex-0.19.1"});
}

TEST_F(FakeResources, CompleteCopyIsReusedWithoutCopying)
{
    const std::optional<QString> folder = KaTeXWebPage::prepare(resources, caches);
    ASSERT_TRUE(folder);
    // Complete means holding katex.min.js; the rest is not checked again.
    QFile::remove(*folder + "/katex.min.css");
    EXPECT_EQ(KaTeXWebPage::prepare(resources, caches), folder);
    // The deleted stylesheet stays missing, which shows that the second call copied nothing.
    EXPECT_FALSE(QFileInfo::exists(*folder + "/katex.min.css"));
}

TEST_F(FakeResources, IncompleteCopyIsReplaced)
{
    const QString destination = caches + "/Parlo/katex-0.19.1";
    writeFile(destination + "/katex.min.css", "half");
    // A file the resources do not have: it disappears only if the old folder is replaced, not
    // merely copied over.
    writeFile(destination + "/stray", "left over");

    const std::optional<QString> folder = KaTeXWebPage::prepare(resources, caches);
    ASSERT_EQ(folder, destination);
    EXPECT_EQ(relativeFiles(destination), relativeFiles(resources));
    EXPECT_EQ(Files::read(destination + "/katex.min.css"), QByteArray(".katex {}"));
}

TEST_F(FakeResources, OtherVersionsAreLeftAlone)
{
    writeFile(caches + "/Parlo/katex-0.16.4/katex.min.js", "old");
    ASSERT_TRUE(KaTeXWebPage::prepare(resources, caches));
    EXPECT_EQ(Files::read(caches + "/Parlo/katex-0.16.4/katex.min.js"), QByteArray("old"));
}

TEST_F(FakeResources, VersionNamesTheCopy)
{
    struct Case
    {
        std::optional<QByteArray> version;
        QString folderName;
    };
    // Surrounding whitespace is trimmed. An unreadable or absent version falls back to "unknown",
    // and so does one with path separators, which would otherwise place the copy outside the Parlo
    // folder.
    const Case cases[] = {
        {QByteArray(" 0.19.1 \n\n"), "katex-0.19.1"},
        {QByteArray("\xff\xfe\x30"), "katex-unknown"}, // not UTF-8
        {std::nullopt, "katex-unknown"},
        {QByteArray("../../elsewhere"), "katex-unknown"},
    };
    for (const Case &c : cases) {
        // Without this the case with no version would still see the file of the case before it.
        QFile::remove(resources + "/VERSION");
        if (c.version)
            writeFile(resources + "/VERSION", *c.version);
        const std::optional<QString> folder = KaTeXWebPage::prepare(resources, caches);
        ASSERT_TRUE(folder) << c.folderName.toStdString();
        EXPECT_EQ(QFileInfo(*folder).fileName(), c.folderName);
        EXPECT_EQ(QFileInfo(*folder).dir().path(), caches + "/Parlo");
    }
}

TEST_F(FakeResources, MissingResourcesGiveNothing)
{
    EXPECT_FALSE(KaTeXWebPage::prepare(temp.filePath("absent"), caches));
    EXPECT_FALSE(QFileInfo::exists(caches + "/Parlo"));
}

TEST(KaTeXWebPageTest, FolderCopiesTheBuiltInKaTeXOnceIntoTheCaches)
{
    const std::optional<QString> folder = KaTeXWebPage::folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder,
              Files::cachesFolder() + "/Parlo/katex-"
                  + KaTeXWebPage::version(KaTeXWebPage::resourceFolder()));
    EXPECT_EQ(relativeFiles(*folder), relativeFiles(KaTeXWebPage::resourceFolder()));
    // Remembered for the process: the disk is not consulted again.
    QDir(*folder).removeRecursively();
    EXPECT_EQ(KaTeXWebPage::folder(), folder);
    EXPECT_FALSE(QFileInfo::exists(*folder));
    // Puts the copy back, because folder keeps returning the remembered path and later tests load
    // pages from it.
    KaTeXWebPage::prepare(KaTeXWebPage::resourceFolder(), Files::cachesFolder());
}

TEST(KaTeXWebPageTest, PagesLoadWithKaTeXAndAreRemovedAfterFiveSeconds)
{
    const std::optional<QString> folder = KaTeXWebPage::folder();
    ASSERT_TRUE(folder);
    QWebEnginePage first;
    QWebEnginePage second;
    const QString page = QStringLiteral("<!DOCTYPE html><html><head>") + KaTeXWebPage::head
        + QStringLiteral("</head><body><span id=\"out\"></span><script>katex.render('x^2', "
                         "document.getElementById('out'));</script></body></html>");
    QSignalSpy firstLoaded(&first, &QWebEnginePage::loadFinished);
    QSignalSpy secondLoaded(&second, &QWebEnginePage::loadFinished);
    // Started before the loads, so the time measured covers at least the full five seconds; the
    // 4900 ms limit below leaves 100 ms for timer inaccuracy.
    QElapsedTimer sinceLoad;
    sinceLoad.start();
    KaTeXWebPage::load(page, &first);
    KaTeXWebPage::load(page, &second);
    // Each load has written its own page file by the time it returns, so two pages with the same
    // HTML do not share one.
    EXPECT_EQ(pageFiles(*folder).size(), 2);
    EXPECT_NE(first.requestedUrl(), second.requestedUrl());
    ASSERT_TRUE(waitForLoad(firstLoaded));
    ASSERT_TRUE(waitForLoad(secondLoaded));
    for (QWebEnginePage *p : {&first, &second}) {
        EXPECT_TRUE(p->url().fileName().startsWith("page-"));
        EXPECT_EQ(evaluate(*p, "typeof katex").toString(), "object");
        // The span starts out empty, so any content in it comes from katex.render.
        EXPECT_GT(evaluate(*p, "document.getElementById('out').innerHTML.length").toInt(), 0);
        // The stylesheet from the copy applies.
        EXPECT_EQ(evaluate(*p, "document.styleSheets.length").toInt(), 1);
    }

    // Kept for five seconds after loading, then removed (however late a busy machine runs it).
    EXPECT_TRUE(QTest::qWaitFor([&] { return pageFiles(*folder).isEmpty(); }, 60000));
    EXPECT_GE(sinceLoad.elapsed(), 4900);
    EXPECT_TRUE(QFileInfo::exists(*folder + "/katex.min.js"));
}

TEST(KaTeXWebPageTest, PagesReadNothingOutsideTheKaTeXCopy)
{
    QTemporaryDir outside;
    writeFile(outside.filePath("leak.js"), "document.title = 'leaked';");
    QWebEnginePage page;
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    KaTeXWebPage::load(QStringLiteral("<!DOCTYPE html><html><head>") + KaTeXWebPage::head
                           + QStringLiteral("<script src=\"")
                           + QUrl::fromLocalFile(outside.filePath("leak.js")).toString()
                           + QStringLiteral("\"></script></head><body></body></html>"),
                       &page);
    ASSERT_TRUE(waitForLoad(loaded));
    // Shows that scripts from the copy did run, so the unchanged title below is not just the
    // result of a page where no script loaded.
    EXPECT_EQ(evaluate(page, "typeof katex").toString(), "object");
    EXPECT_NE(page.title(), "leaked");
}
