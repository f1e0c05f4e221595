// A web page's equation editor typed into as Google Docs is: a local page served over https on
// 127.0.0.1 under the editor's name (Chromium maps the name to it), which takes the editor's
// keys (Alt+/ opens the menu search, "equation" and Return open an equation, "^" a superscript
// field, Right leaves a field and then the equation) and logs every key and paste it receives.
// Like a large editor on a busy machine, it reads a paste only a while after the paste key: a
// clipboard given back to the user before then leaves it nothing to paste.
// A sentence with a formula must arrive whole, the text after the formula included, and History
// must say no more than that.
#include "Service/ServiceTesting.h"
#include "Support/DesktopApplication.h"
#include "Support/EndToEndFixture.h"
#include "Support/PulseTesting.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <algorithm>
#include <map>

namespace {

using namespace DictationDesktop;
using PulseTesting::waitUntil;

// Every log line goes to the server with its number: the requests may overtake each other.
const char *const editorPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Notes - Google Docs</title>
<style>#doc { min-height: 8em; border: 1px solid #999; } .eq { background: #eef; }</style>
</head><body>
<div id="doc" contenteditable="true" role="textbox" aria-label="Document content"></div>
<input id="box" aria-label="Equation" style="position: absolute; left: -999px">
<script>
const doc = document.getElementById('doc');
const box = document.getElementById('box');
let sent = 0, menu = null, equation = null, fields = 0;
const log = (line) => fetch('/log', {method: 'POST', body: (sent++) + ' ' + line});
// A space typed at the end of an editable element is kept as a non-breaking one.
const shown = () => JSON.stringify(doc.textContent.replace(/\u00a0/g, ' '));
const toEnd = () => {
  doc.focus();
  const range = document.createRange();
  range.selectNodeContents(doc);
  range.collapse(false);
  getSelection().removeAllRanges();
  getSelection().addRange(range);
};
const openMenu = () => {
  menu = document.createElement('input');
  menu.setAttribute('aria-label', 'Search the menus');
  document.body.appendChild(menu);
  menu.focus();
};
const openEquation = () => {
  equation = document.createElement('span');
  equation.className = 'eq';
  doc.appendChild(equation);
  fields = 0;
  box.value = '';
  box.focus();
};
const closeEquation = () => {
  equation.textContent = box.value;
  equation = null;
  doc.appendChild(document.createTextNode(''));
  toEnd();
  log('equation ' + shown());
};
document.addEventListener('keydown', (e) => {
  // A key the keyboard has no symbol for comes as a control character: shown escaped.
  const key = e.key.replace(/[\u0000-\u001f]/g, (c) => '\\u' + c.charCodeAt(0).toString(16));
  log('key ' + (e.ctrlKey ? 'Ctrl+' : '') + (e.altKey ? 'Alt+' : '') + key);
  if (e.altKey && e.key === '/') {
    e.preventDefault();
    openMenu();
  } else if (menu && e.key === 'Enter') {
    e.preventDefault();
    const asked = menu.value;
    menu.remove();
    menu = null;
    if (asked === 'equation') openEquation(); else toEnd();
  } else if (equation && (e.key === '^' || e.key === '_')) {
    ++fields;
  } else if (equation && e.key === 'ArrowRight') {
    e.preventDefault();
    if (fields > 0) --fields; else closeEquation();
  }
}, true);
document.addEventListener('paste', (e) => {
  e.preventDefault();
  // A large editor on a busy machine takes a while before it reads what was pasted; the
  // browser then reads the clipboard afresh, and finds nothing where it changed meanwhile.
  const until = performance.now() + 1500;
  while (performance.now() < until) { }
  const text = e.clipboardData.getData('text/plain');
  log('paste ' + JSON.stringify(text) + (document.activeElement === doc ? '' : ' outside'));
  if (document.activeElement === doc) document.execCommand('insertText', false, text);
  log('document ' + shown());
}, true);
doc.addEventListener('focus', () => log('ready'));
addEventListener('load', toEnd);
</script></body></html>
)";

class WebEquationEditor : public EndToEndFixture
{
protected:
    void SetUp() override
    {
        EndToEndFixture::SetUp();
        // Chromium is told to take any certificate: the page's name needs none of its own.
        const ServiceTesting::TestCertificate made
            = ServiceTesting::makeTestCertificate(folder.path());
        ASSERT_TRUE(made.problem.isEmpty())
            << made.problem.toStdString() << " (apt-get install openssl)";
        QFile certificate(made.certificate);
        QFile key(made.key);
        ASSERT_TRUE(certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
        page = std::make_unique<FakeHttpServer>(QSslCertificate(certificate.readAll()),
                                                QSslKey(key.readAll(), QSsl::Ec));
        page->setHandler([](const FakeHttpServer::Received &request) {
            if (request.path == QLatin1String("/log"))
                return FakeHttpServer::respond(200, {}, "text/plain");
            return FakeHttpServer::respond(200, editorPage, "text/html; charset=utf-8");
        });
        ASSERT_TRUE(startParlo(formatOnceADictation)) << seen();
    }

    // What the page logged so far, in the order it logged it.
    QStringList logged() const
    {
        std::multimap<int, QString> lines;
        for (const FakeHttpServer::Received &request : page->received(QStringLiteral("/log"))) {
            const QString line = QString::fromUtf8(request.body);
            const qsizetype space = line.indexOf(QLatin1Char(' '));
            lines.emplace(line.left(space).toInt(), line.mid(space + 1));
        }
        QStringList ordered;
        for (const auto &[number, line] : lines)
            ordered.append(line);
        return ordered;
    }

    // Chromium on the editor's address, which it reaches at the page's server.
    std::unique_ptr<DesktopApplication> startChromium()
    {
        QStringList arguments
            = chromiumArguments(folder.filePath("profile"),
                                QUrl(QStringLiteral("https://docs.google.com/document/d/1/edit")));
        arguments.insert(arguments.size() - 1,
                         QStringLiteral("--host-resolver-rules=MAP docs.google.com 127.0.0.1:%1")
                             .arg(page->port()));
        arguments.insert(arguments.size() - 1,
                         QStringLiteral("--proxy-bypass-list=docs.google.com"));
        arguments.insert(arguments.size() - 1, QStringLiteral("--ignore-certificate-errors"));
        auto chromium = std::make_unique<DesktopApplication>(QStringLiteral("chromium"), arguments,
                                                             std::chrono::seconds(30));
        if (!chromium->ready())
            return nullptr;
        const bool shown = waitUntil(
            [&] {
                if (chromium->isActive() && logged().contains(QStringLiteral("ready")))
                    return true;
                chromium->activate();
                return false;
            },
            std::chrono::seconds(30));
        return shown ? std::move(chromium) : nullptr;
    }

    QTemporaryDir folder;
    std::unique_ptr<FakeHttpServer> page;
};

TEST_F(WebEquationEditor, TheTextAfterAFormulaArrivesAndHistorySaysNoMore)
{
    const std::unique_ptr<DesktopApplication> chromium = startChromium();
    ASSERT_TRUE(chromium) << "Chromium did not show the editor's page (apt-get install chromium)";

    answerNext({QStringLiteral("The area of a circle is "), QStringLiteral("\\pi r^2"),
                QStringLiteral(".")});
    ASSERT_TRUE(
        dictateUntilHeard(spokenClip(QStringLiteral("the area of a circle is pi r squared"))))
        << seen();
    const auto lines = [&](const QString &kind) {
        QStringList found;
        for (const QString &line : logged())
            if (line.startsWith(kind + QLatin1Char(' ')))
                found.append(line.mid(kind.size() + 1));
        return found;
    };
    // Each paste is followed by the document it left.
    EXPECT_TRUE(waitUntil([&] { return lines(QStringLiteral("document")).size() >= 2; },
                          std::chrono::seconds(60)))
        << qPrintable(logged().join(QLatin1Char('\n'))) << "\n"
        << seen();
    ASSERT_TRUE(waitUntil([&] { return !history().isEmpty(); }, std::chrono::seconds(30)))
        << qPrintable(logged().join(QLatin1Char('\n'))) << "\n"
        << seen();
    const QStringList log = logged();
    EXPECT_EQ(lines(QStringLiteral("paste")).join(QLatin1Char('\n')).toStdString(),
              "\"The area of a circle is\"\n\".\"")
        << qPrintable(log.join(QLatin1Char('\n'))) << "\n"
        << seen();
    // The equation was opened and left before the full stop was pasted.
    const auto at = [&](const QString &line) { return log.indexOf(line); };
    EXPECT_LT(at(QStringLiteral("key Alt+/")), at(QStringLiteral("paste \".\"")));
    EXPECT_EQ(lines(QStringLiteral("document")).value(1).toStdString(),
              "\"The area of a circle is \u03C0r^2.\"")
        << qPrintable(log.join(QLatin1Char('\n')));
    const DictationRecord record = history().front();
    EXPECT_EQ(record.output, QStringLiteral("The area of a circle is $\\pi r^2$."));
    EXPECT_FALSE(record.note) << qPrintable(record.note.value_or(QString()));
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == userClipboard; }))
        << qPrintable(QGuiApplication::clipboard()->text());
}

} // namespace
