// Dictation into a Chromium page on the headless desktop: a text area and a password field, a
// second window of the same browser, taking back and selections, a page whose elements go away
// between dictations, and quick pairs on a busy machine. The page shows its state in its title.
#include "ApplicationsFixture.h"

using namespace ApplicationsTesting;

namespace {

// A page that shows its state in its title: the focused element, the password's length, the
// text area's caret and its text, percent-encoded.
const char *const page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>loading</title></head>
<body>
<textarea id="text" cols="80" autofocus></textarea>
<input id="password" type="password">
<script>
const show = () => {
  const text = document.getElementById('text').value;
  const password = document.getElementById('password').value;
  const caret = document.getElementById('text').selectionStart;
  const focused = document.activeElement ? document.activeElement.id : '';
  document.title = 'F=' + focused + ';P=' + password.length + ';C=' + caret + ';T='
    + encodeURIComponent(text);
};
for (const kind of ['input', 'focusin', 'keyup', 'selectionchange'])
  document.addEventListener(kind, show);
setInterval(show, 100);
document.getElementById('text').focus();
if (location.hash === '#bar')
  setTimeout(() => window.open('bar.html', 'bar', 'popup,width=730,height=88'), 300);
</script>
</body></html>
)";

struct PageState
{
    QString focused;
    int passwordLength = -1;
    int caret = -1; // in the text area
    QString text;
    int page = -1; // the changing page below: which page, and its round of elements
    int round = -1;
};

PageState pageState(const DesktopApplication &browser)
{
    PageState state;
    QString title = browser.title();
    title = title.left(title.lastIndexOf(QStringLiteral(" - Chromium")));
    for (const QString &part : title.split(QLatin1Char(';'))) {
        if (part.startsWith(QLatin1String("F=")))
            state.focused = part.mid(2);
        else if (part.startsWith(QLatin1String("P=")))
            state.passwordLength = part.mid(2).toInt();
        else if (part.startsWith(QLatin1String("C=")))
            state.caret = part.mid(2).toInt();
        else if (part.startsWith(QLatin1String("T=")))
            state.text = QUrl::fromPercentEncoding(part.mid(2).toUtf8());
        else if (part.startsWith(QLatin1String("N=")))
            state.page = part.mid(2).toInt();
        else if (part.startsWith(QLatin1String("R=")))
            state.round = part.mid(2).toInt();
    }
    return state;
}

} // namespace

namespace ApplicationsTesting {

std::unique_ptr<DesktopApplication> ApplicationsEndToEnd::startChromium(bool withBar)
{
    QFile file(folder.filePath("page.html"));
    if (!file.open(QIODevice::WriteOnly))
        return nullptr;
    file.write(page);
    file.close();
    QFile bar(folder.filePath("bar.html"));
    if (!bar.open(QIODevice::WriteOnly))
        return nullptr;
    bar.write("<!doctype html><title>bar</title><p>Show this page in another language?</p>");
    bar.close();
    QUrl address = QUrl::fromLocalFile(file.fileName());
    if (withBar)
        address.setFragment(QStringLiteral("bar"));
    auto chromium = std::make_unique<DesktopApplication>(
        QStringLiteral("chromium"), chromiumArguments(folder.filePath("profile"), address),
        std::chrono::seconds(30));
    if (!chromium->ready())
        return nullptr;
    // The bar opens over the page and takes the keys once it has shown its page; the user then
    // clicks back into the page, again if the bar took the keys once more. The page's own focus
    // stays on the text area whichever window has the keys, so the X server is asked which does.
    const auto barShown = [&] {
        const std::vector<unsigned long> windows = X11Testing::windowsOf(chromium->pid());
        return std::any_of(windows.cbegin(), windows.cend(), [](unsigned long window) {
            return X11Testing::textProperty(window, "_NET_WM_NAME")
                .startsWith(QLatin1String("bar"));
        });
    };
    if (withBar && !waitUntil(barShown, std::chrono::seconds(20)))
        return nullptr;
    const auto inThePage
        = [&] { return chromium->isActive() && pageState(*chromium).focused == "text"; };
    if (!waitUntil(
            [&] {
                if (inThePage()) {
                    QThread::msleep(500);
                    if (inThePage())
                        return true;
                }
                chromium->activate();
                return false;
            },
            std::chrono::seconds(30)))
        return nullptr;
    return chromium;
}

} // namespace ApplicationsTesting

namespace {

TEST_F(ApplicationsEndToEnd, ChromiumTextAreaReceivesTheDictationAndItsPasswordFieldNothing)
{
    const std::unique_ptr<DesktopApplication> started = startChromium();
    ASSERT_TRUE(started) << "Chromium did not show its page with the text area focused";
    DesktopApplication &chromium = *started;

    answerNext(answer);
    ASSERT_TRUE(dictateUntilHeard(clip)) << seen();
    EXPECT_EQ(waitFor([&] { return pageState(chromium).text; }, formatted).toStdString(),
              formatted.toStdString())
        << seen();
    EXPECT_TRUE(clipboardRestored()) << qPrintable(QGuiApplication::clipboard()->text());

    // Into the password field: nothing arrives and nothing goes to the formatter.
    keyboard.tap(XK_Tab);
    ASSERT_TRUE(waitUntil([&] { return pageState(chromium).focused == "password"; }))
        << qPrintable(chromium.title());
    const size_t asked = completions();
    dictate(clip);
    // Back in the text area, one more dictation: once it has arrived, the one into the password
    // field has been dealt with, whatever became of it.
    keyboard.tap(XK_Tab, 1, true);
    ASSERT_TRUE(waitUntil([&] { return pageState(chromium).focused == "text"; }))
        << qPrintable(chromium.title());
    // Where the caret lands on tabbing back in varies; the user puts it after the text, and
    // speaks once it is there.
    keyboard.tap(XK_End);
    ASSERT_TRUE(waitUntil([&] {
        const PageState state = pageState(chromium);
        return state.caret == state.text.size();
    })) << qPrintable(chromium.title());
    answerNext(answer);
    dictate(clip);
    const QString twice = formatted + QLatin1Char(' ') + formatted;
    EXPECT_EQ(waitFor([&] { return pageState(chromium).text; }, twice).toStdString(),
              twice.toStdString())
        << seen();
    EXPECT_EQ(pageState(chromium).passwordLength, 0);
    EXPECT_EQ(completions(), asked + 1) << seen();
}

// A second window of the same browser (a bar of its own) holds a focused document too; every
// text goes to the text area of the window the user works in.
TEST_F(ApplicationsEndToEnd, ChromiumWithAFocusedDocumentInASecondWindowGetsEveryText)
{
    const std::unique_ptr<DesktopApplication> chromium = startChromium(true);
    ASSERT_TRUE(chromium) << "Chromium did not show its page and its bar";
    QString expected;
    for (int n = 1; n <= 4; ++n) {
        const QString sentence = QStringLiteral("Text %1 is here.").arg(n);
        answerNext({sentence});
        if (n == 1)
            ASSERT_TRUE(dictateUntilHeard(clip)) << seen();
        else
            dictate(clip);
        expected += (expected.isEmpty() ? QString() : QStringLiteral(" ")) + sentence;
        ASSERT_EQ(waitFor([&] { return pageState(*chromium).text; }, expected).toStdString(),
                  expected.toStdString())
            << seen();
    }
    for (const DictationRecord &record : history())
        EXPECT_FALSE(record.note.value_or(QString()).contains(QStringLiteral("clipboard")))
            << qPrintable(*record.note);

    // The user clicks into the bar: its page still says the text area has the focus, but the
    // keys go to the bar, which takes no text. The text area gets nothing, and the words stay
    // on the clipboard with a note that says so.
    const std::vector<unsigned long> windows = X11Testing::windowsOf(chromium->pid());
    const auto bar = std::find_if(windows.cbegin(), windows.cend(), [](unsigned long window) {
        return X11Testing::textProperty(window, "_NET_WM_NAME").startsWith(QLatin1String("bar"));
    });
    ASSERT_NE(bar, windows.cend());
    ASSERT_TRUE(waitUntil([&] {
        X11Testing::activate(*bar);
        return X11Testing::activeWindow() == *bar;
    }));
    ASSERT_EQ(pageState(*chromium).focused.toStdString(), "text");
    const QString toBar = QStringLiteral("Text for the bar.");
    answerNext({toBar});
    dictate(clip);
    const auto recordFor = [&]() -> std::optional<DictationRecord> {
        for (const DictationRecord &record : history())
            if (record.output == toBar)
                return record;
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return recordFor().has_value(); }, std::chrono::seconds(60)))
        << seen();
    EXPECT_TRUE(recordFor()->note.value_or(QString()).contains(QStringLiteral("clipboard")))
        << qPrintable(recordFor()->note.value_or(QStringLiteral("no note"))) << seen();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), toBar.toStdString());
    EXPECT_EQ(pageState(*chromium).text.toStdString(), expected.toStdString());
}

// Taking the last dictation back (Ctrl+A then BackSpace, or Ctrl+Z) leaves the field as it was
// before it: a dictation a moment later cannot tell the field shows the last result, and is not
// held up looking for it.
TEST_F(ApplicationsEndToEnd, DictatingAgainSoonAfterTakingTheResultBackArrivesInChromium)
{
    const std::unique_ptr<DesktopApplication> chromium = startChromium();
    ASSERT_TRUE(chromium) << "Chromium did not show its page with the text area focused";
    expectDictationAgainAfterTakingBack([&] { return pageState(*chromium).text; }, "Chromium");
}
TEST_F(ApplicationsEndToEnd, DictationOverASelectionReplacesItAsSeenInChromium)
{
    const std::unique_ptr<DesktopApplication> chromium = startChromium();
    ASSERT_TRUE(chromium) << "Chromium did not show its page with the text area focused";
    expectSelectionsReplacedAsSeen([&] { return pageState(*chromium).text; }, chromium->pid(),
                                   "Chromium");
}
// A page whose elements go away between dictations: F2 replaces the text area and the lines
// after it with new ones (the new area focused and empty), F4 goes on to the next page. The
// title shows the page, the round of elements, the focused element and the area's text, as
// pageState reads them.
const char *const changingPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>loading</title></head>
<body><div id="box"></div>
<script>
const n = Number(new URLSearchParams(location.search).get('n') || 0);
let round = 0;
const show = () => {
  const area = document.getElementById('text');
  const focused = document.activeElement ? document.activeElement.id : '';
  document.title = 'N=' + n + ';R=' + round + ';F=' + focused + ';T='
    + encodeURIComponent(area ? area.value : '');
};
const renew = () => {
  ++round;
  const box = document.getElementById('box');
  const area = document.createElement('textarea');
  area.id = 'text';
  area.cols = 80;
  box.replaceChildren(area);
  for (let i = 0; i < 20; ++i) {
    const line = document.createElement('p');
    line.textContent = 'page ' + n + ', round ' + round + ', line ' + i;
    box.appendChild(line);
  }
  area.focus();
  show();
};
document.addEventListener('keydown', (event) => {
  if (event.key === 'F2') {
    event.preventDefault();
    renew();
  } else if (event.key === 'F4') {
    event.preventDefault();
    location.replace(location.pathname + '?n=' + (n + 1));
  }
});
for (const kind of ['input', 'focusin', 'keyup'])
  document.addEventListener(kind, show);
setInterval(show, 100);
renew();
</script></body></html>
)";

// Fifty dictations in a row into a Chromium text area whose page changes between them: the
// area and its neighbours are replaced, or the browser goes on to another page, so that every
// element the last look-ups met has gone. Parlo lives on, and every text arrives in the new
// area, or its record says truly that it was left on the clipboard.
TEST_F(ApplicationsEndToEnd, FiftyDictationsIntoAChromiumPageThatChangesBetweenThemAllArrive)
{
    QFile file(folder.filePath("changing.html"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(changingPage);
    file.close();
    DesktopApplication chromium(
        QStringLiteral("chromium"),
        chromiumArguments(folder.filePath("profile"), QUrl::fromLocalFile(file.fileName())),
        std::chrono::seconds(30));
    ASSERT_TRUE(chromium.ready()) << "Chromium did not show its window";
    const auto ready = [&](int page, int round) {
        return waitUntil(
            [&] {
                const PageState state = pageState(chromium);
                if (state.page == page && state.round >= round && state.focused == "text"
                    && state.text.isEmpty() && chromium.isActive())
                    return true;
                chromium.activate();
                return false;
            },
            std::chrono::seconds(30));
    };
    ASSERT_TRUE(ready(0, 1)) << qPrintable(chromium.title());

    // A short word is enough: the formatter's answer decides the text.
    const std::vector<int16_t> shortClip = spokenClip(QStringLiteral("hello world"));
    constexpr int dictations = 50;
    int arrived = 0;
    int noted = 0;
    int page = 0;
    for (int n = 1; n <= dictations; ++n) {
        SCOPED_TRACE(n);
        const QString sentence = QStringLiteral("Text %1 is here.").arg(n);
        answerNext({sentence});
        if (n == 1)
            ASSERT_TRUE(dictateUntilHeard(shortClip)) << seen();
        else
            dictate(shortClip);
        const auto recordOf = [&]() -> std::optional<DictationRecord> {
            for (const DictationRecord &record : history())
                if (record.output == sentence)
                    return record;
            return std::nullopt;
        };
        const QString got = waitFor([&] { return pageState(chromium).text; },
                                    [&](const QString &text) {
                                        if (text == sentence)
                                            return true;
                                        const auto record = recordOf();
                                        return record
                                            && record->note.value_or(QString()).contains(
                                                QStringLiteral("clipboard"));
                                    });
        ASSERT_TRUE(parlo->running()) << "Parlo ended at dictation " << n << "\n" << seen();
        if (got == sentence) {
            ++arrived;
        } else {
            // Not in the area: only where its record says the words wait on the clipboard.
            const auto record = recordOf();
            ASSERT_TRUE(record) << "dictation " << n << " left no record; the area holds \""
                                << got.toStdString() << "\"\n"
                                << seen();
            EXPECT_TRUE(record->note.value_or(QString()).contains(QStringLiteral("clipboard")))
                << qPrintable(record->note.value_or(QStringLiteral("(no note)")));
            EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == sentence; }))
                << qPrintable(QGuiApplication::clipboard()->text());
            ++noted;
        }
        // The page changes before the next dictation: new elements, or a new page.
        const int round = pageState(chromium).round;
        if (n % 2 == 1) {
            keyboard.tap(XK_F2);
            ASSERT_TRUE(ready(page, round + 1)) << qPrintable(chromium.title());
        } else {
            keyboard.tap(XK_F4);
            ASSERT_TRUE(ready(++page, 1)) << qPrintable(chromium.title());
        }
    }
    std::cout << "[ changing ] " << dictations << " dictations: " << arrived
              << " arrived in the page, " << noted << " left on the clipboard with a note, over "
              << page + 1 << " pages" << std::endl;
    EXPECT_EQ(arrived + noted, dictations);
    EXPECT_TRUE(parlo->running());
}

// Pairs of quick dictations on a busy machine, the second press made while the first answer is
// held or inserted: every text arrives whole, in order, with its space.
TEST_F(ApplicationsEndToEnd, QuickPairsArriveWholeInAChromiumTextAreaOnABusyMachine)
{
    const std::unique_ptr<DesktopApplication> chromium = startChromium();
    ASSERT_TRUE(chromium) << "Chromium did not show its page with the text area focused";
    expectTwentyPairsArriveWhole([&] { return pageState(*chromium).text; });
}
} // namespace
