// The practice box of the main window, right after a start: the formula renderer is warmed at
// every start and its hidden page must never pass for the focus, so the first dictation of each
// fresh start arrives in the box.
#include "EndToEnd/AccessibleApp.h"
#include "Support/EndToEndFixture.h"
#include "Support/PulseTesting.h"

#include <QThread>
#include <iostream>

namespace {

using PulseTesting::waitUntil;

// The element named `name` in the tree of process `pid`.
Node findIn(qint64 pid, const QString &name)
{
    return Node(AccessibleApp(pid).find(ATSPI_ROLE_INVALID, name));
}

// Gives the box the keyboard focus, as a click into it does.
bool focus(AtspiAccessible *node)
{
    return waitUntil(
        [&] {
            AccessibleApp::focus(node);
            return AccessibleApp::hasState(node, ATSPI_STATE_FOCUSED);
        },
        std::chrono::seconds(10));
}

class PracticeBoxEndToEnd : public EndToEndFixture
{ };

TEST_F(PracticeBoxEndToEnd, TheFirstDictationOfEveryFreshStartArrivesInThePracticeBox)
{
    const QString sentence = QStringLiteral("The practice box has it.");
    const std::vector<int16_t> clip
        = DictationDesktop::spokenClip(DictationDesktop::Derivative::spoken);
    constexpr int starts = 10;
    int arrived = 0;
    for (int start = 1; start <= starts; ++start) {
        ASSERT_TRUE(startParlo({}, {})) << "start " << start << ": no window\n" << seen();
        Node box;
        ASSERT_TRUE(waitUntil(
            [&] {
                box = findIn(parlo->processId(), QStringLiteral("Practice box"));
                return bool(box);
            },
            std::chrono::seconds(20)))
            << "start " << start << ": no practice box\n"
            << seen();
        ASSERT_TRUE(focus(box.get())) << "start " << start << ": the box took no focus";
        const qsizetype before = history().size();
        answerNext({sentence});
        // Until the stand-in recogniser has loaded, a press is refused; the first press that
        // makes a dictation is the one that counts. A clip the busy sound server could not play
        // is spoken again.
        const size_t asked = completions();
        bool heard = false;
        for (int attempt = 0; attempt < 6 && !heard; ++attempt) {
            keyboard.rightControl(true);
            const bool played = PulseTesting::playInto(QStringLiteral("parlo_mic_feed"), clip);
            keyboard.rightControl(false);
            heard = played
                && waitUntil([&] { return completions() > asked; }, std::chrono::seconds(8));
        }
        ASSERT_TRUE(heard) << "start " << start << "\n" << seen();
        const bool inBox = waitUntil([&] { return AccessibleApp::textOf(box.get()) == sentence; },
                                     std::chrono::seconds(20));
        ASSERT_TRUE(waitUntil([&] { return history().size() > before; }, std::chrono::seconds(20)))
            << seen();
        const DictationRecord record = history().front();
        if (inBox && !record.note) {
            ++arrived;
        } else {
            ADD_FAILURE() << "start " << start << ": the box holds \""
                          << AccessibleApp::textOf(box.get()).toStdString() << "\"; the note says "
                          << record.note.value_or(QStringLiteral("nothing")).toStdString();
        }
        parlo.reset();
    }
    std::cout << "[ practice ] " << arrived << " of " << starts
              << " first dictations arrived in the box" << std::endl;
    EXPECT_EQ(arrived, starts);
}

} // namespace
