/*
 * Runs a PasteboardInserter on fakes, so that pastes, renders and waits happen without a real
 * target program or real time. A paste key on the fake keyboard makes the fixture read the
 * clipboard as a target would and note what it found. A test calls insert(), moves the shared
 * virtual clock as needed and then looks at the outcome, the pasted list and the counters. The
 * render stub can be told to stall.
 */
#pragma once

// The pasteboard inserter on the in-process clipboard, a recording keyboard, a scripted field
// and virtual time.

#include "Platform/PasteboardInserter.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeEditFieldReader.h"
#include "Support/FakeSyntheticKeyboard.h"
#include "Support/TestImages.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <gtest/gtest.h>

inline QByteArray smallPng()
{
    return solidPng(8, 6, Qt::red);
}

class PasteboardInserterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        keyboard->onPaste = [this] {
            // The target fetches what it pastes.
            if (const QMimeData *data = clipboard()->mimeData())
                pasted.append(data->hasText() ? data->text() : data->html());
        };
        setUserClipboard();
    }
    // The order matters: the inserter goes first, then the event loop and the clock are run on, so
    // that coroutines still waiting can finish while the objects they use exist.
    void TearDown() override
    {
        // Let every cancelled wait of this test end before its clock and fields go.
        inserter.reset();
        VirtualClock::settle();
        clock->advance(10);
        VirtualClock::settle();
    }

    static QClipboard *clipboard() { return QGuiApplication::clipboard(); }

    // The user's clipboard: three formats.
    void setUserClipboard()
    {
        // The clipboard takes ownership of the object, so it is not deleted here.
        auto *data = new QMimeData;
        data->setText(u"user text"_qs);
        data->setHtml(u"<b>user</b>"_qs);
        data->setData(u"application/x-parlo-test"_qs, "\x01\x02 raw");
        clipboard()->setMimeData(data);
    }
    static bool holdsUserClipboard()
    {
        const QMimeData *data = clipboard()->mimeData();
        return data && data->text() == u"user text"_qs && data->html() == u"<b>user</b>"_qs
            && data->data(u"application/x-parlo-test"_qs) == "\x01\x02 raw";
    }

    std::unique_ptr<PasteboardInserter> makeInserter()
    {
        KeystrokeTyper typer(
            0, keyboard, [] { return std::optional<QString>(); }, clock);
        PasteboardInserter::Collaborators collaborators;
        collaborators.focusTarget = [this] {
            ++lookups;
            return target;
        };
        collaborators.clock = clock;
        collaborators.fieldReader = fields;
        collaborators.renderImage
            = [this](QString, bool, CancelToken cancel) -> QCoro::Task<MathImageRenderer::Image> {
            // Notes whether the clipboard was empty at the moment the render began, which cannot
            // be seen any more once the insertion has gone on.
            ++renders;
            emptyDuringRender
                = !clipboard()->mimeData() || clipboard()->mimeData()->formats().isEmpty();
            if (stallRender) {
                // A copy held in the coroutine's own frame keeps the clock alive for as long as
                // the sleep lasts. The wait is so long in virtual time that, in practice,
                // cancelling is what ends it.
                const std::shared_ptr<VirtualClock> stalledOn = clock;
                co_await Async::sleep(1e12, cancel, stalledOn);
            }
            co_return MathImageRenderer::Image {smallPng(), QSizeF(8, 6)};
        };
        return std::make_unique<PasteboardInserter>(clipboard(), 250, typer, collaborators);
    }

    // Does not wait for the end: the outcome may still be open on return, and the test then moves
    // the clock itself.
    std::shared_ptr<AsyncTesting::Outcome<void>> insert(InsertionPlan plan, CancelToken cancel = {})
    {
        auto outcome = AsyncTesting::observe(inserter->insert(std::move(plan), cancel));
        VirtualClock::settle();
        return outcome;
    }

    std::shared_ptr<FakeSyntheticKeyboard> keyboard = std::make_shared<FakeSyntheticKeyboard>();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    FocusTarget target {u"org.kde.kate"_qs, {u"kate"_qs}, false};
    QStringList pasted;
    bool stallRender = false;
    bool emptyDuringRender = false;
    int renders = 0;
    int lookups = 0;
    // No focused field unless a test names one: the fetch alone then tells a taken paste.
    std::shared_ptr<FakeEditFieldReader> fields = std::make_shared<FakeEditFieldReader>();
    // Has to stay the last member: its initialiser calls makeInserter(), which copies the
    // keyboard, clock and fields declared above, and members are built in order of declaration.
    std::unique_ptr<PasteboardInserter> inserter = makeInserter();
};
