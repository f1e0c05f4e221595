/*
 * Checks how hotkey events compare and describe themselves, and what the collaborator interfaces
 * do when an implementer supplies only the required methods. Small bare classes override just
 * those methods, and the tests then call the inherited ones. This fixes the default behaviour that
 * implementers may rely on.
 */
#include "Interfaces/FrontmostAppProvider.h"
#include "Interfaces/HotkeyProvider.h"
#include "Interfaces/Recorder.h"
#include "Interfaces/TextInserter.h"
#include "Support/AsyncTesting.h"

#include <gtest/gtest.h>

TEST(HotkeyEvent, EqualByKindAndForKeyEventsByMode)
{
    using M = DictationMode;
    // Three kinds with three modes each, plus five events without a mode, make 14 distinct values.
    const HotkeyEvent events[] = {
        HotkeyEvent::pressed(M::dictate),
        HotkeyEvent::pressed(M::equation),
        HotkeyEvent::pressed(M::autoDetect),
        HotkeyEvent::released(M::dictate),
        HotkeyEvent::released(M::equation),
        HotkeyEvent::released(M::autoDetect),
        HotkeyEvent::tapped(M::dictate),
        HotkeyEvent::tapped(M::equation),
        HotkeyEvent::tapped(M::autoDetect),
        HotkeyEvent::escape(),
        HotkeyEvent::confirm(),
        HotkeyEvent::lockedOn(),
        HotkeyEvent::pasteLast(),
        HotkeyEvent::editLast(),
    };
    // Goes through the full square of 14 by 14 pairs, so each comparison is made in both orders
    // and only the diagonal may be equal.
    for (size_t i = 0; i < std::size(events); ++i) {
        for (size_t j = 0; j < std::size(events); ++j) {
            SCOPED_TRACE(qPrintable(describe(events[i]) + u' ' + describe(events[j])));
            EXPECT_EQ(events[i] == events[j], i == j);
        }
    }
    // The diagonal above compares an object with itself; these lines compare two that were made
    // separately.
    EXPECT_EQ(HotkeyEvent::released(M::equation), HotkeyEvent::released(M::equation));
    EXPECT_EQ(HotkeyEvent::escape(), HotkeyEvent::escape());
}

TEST(HotkeyEvent, ModeOnlyForKeyEvents)
{
    EXPECT_EQ(HotkeyEvent::tapped(DictationMode::equation).mode(), DictationMode::equation);
    EXPECT_EQ(HotkeyEvent::tapped(DictationMode::equation).kind(), HotkeyEvent::Kind::tapped);
    // An event that belongs to no mode gives an empty optional, not some default mode.
    EXPECT_FALSE(HotkeyEvent::lockedOn().mode());
    EXPECT_EQ(describe(HotkeyEvent::pressed(DictationMode::autoDetect)),
              QStringLiteral("pressed(auto)"));
    EXPECT_EQ(describe(HotkeyEvent::pasteLast()), QStringLiteral("pasteLast"));
}

namespace {

// Implementers that give only what each interface requires.
class BareRecorder : public Recorder
{
public:
    void start() override { }
    // Returns a sample on purpose unlike the empty default snapshot(), so a default that drew on
    // stop() would show.
    std::vector<float> stop() override { return {0.5f}; }
};

class BareInserter : public TextInserter
{
public:
    // The co_return makes this a coroutine, which is how it yields a finished task without waiting
    // for anything.
    QCoro::Task<> insert(InsertionPlan, CancelToken) override { co_return; }
    void copy(const QString &) override { }
};

class BareFrontmostApp : public FrontmostAppProvider
{
public:
    std::optional<QString> frontmostBundleIdentifier() const override
    {
        return QStringLiteral("org.mozilla.firefox");
    }
};

class BareHotkeys : public HotkeyProvider
{
public:
    bool start(const HotkeyMap &) override { return true; }
    void stop() override { }
};

} // namespace

TEST(CollaboratorDefaults, WhatAnImplementerNeedNotGive)
{
    BareRecorder recorder;
    recorder.start();
    EXPECT_TRUE(recorder.snapshot().empty());
    EXPECT_TRUE(recorder.samplesSince(0).empty());

    BareInserter inserter;
    const auto undo = AsyncTesting::observe(inserter.undoLast());
    EXPECT_TRUE(undo->succeeded()); // ends at once, on the caller's thread

    BareFrontmostApp app;
    Destination expected;
    expected.bundleIdentifier = QStringLiteral("org.mozilla.firefox");
    // The default destination() is filled from frontmostBundleIdentifier(), with its other fields
    // left at their defaults.
    EXPECT_EQ(app.destination(), expected);

    BareHotkeys hotkeys;
    // These three have default bodies, so a provider that cannot capture keys or has no hands-free
    // state need not override them.
    hotkeys.setCapturesEscape(true);
    hotkeys.setCapturesReturn(true);
    hotkeys.endHandsFree();
    EXPECT_FALSE(hotkeys.onEvent);
    EXPECT_FALSE(hotkeys.onWrongSide);
}

namespace {
// Overrides snapshot() alone, so that the inherited samplesSince() has something to cut.
class CountingRecorder : public BareRecorder
{
public:
    std::vector<float> snapshot() override { return {1, 2, 3, 4}; }
};
} // namespace

TEST(CollaboratorDefaults, SamplesSinceCutsTheSnapshot)
{
    CountingRecorder recorder;
    EXPECT_EQ(recorder.samplesSince(0), (std::vector<float> {1, 2, 3, 4}));
    EXPECT_EQ(recorder.samplesSince(3), (std::vector<float> {4}));
    // A count equal to the size, or far beyond it like 99, gives an empty result and does not read
    // past the end.
    EXPECT_TRUE(recorder.samplesSince(4).empty());
    EXPECT_TRUE(recorder.samplesSince(99).empty());
}
