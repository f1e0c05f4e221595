// The practice box of the main window, right after a start: the formula renderer is warmed at
// every start and its hidden page must never pass for the focus, so the first dictation of each
// fresh start arrives in the box.
#include "Support/EndToEndFixture.h"
#include "Support/PulseTesting.h"

#include <QThread>
#include <iostream>

#include <atspi/atspi.h>

namespace {

using PulseTesting::waitUntil;

struct Unref
{
    void operator()(AtspiAccessible *node) const
    {
        if (node)
            g_object_unref(node);
    }
};
using Node = std::unique_ptr<AtspiAccessible, Unref>;

bool hasState(AtspiAccessible *node, AtspiStateType state)
{
    AtspiStateSet *states = atspi_accessible_get_state_set(node);
    const bool yes = states && atspi_state_set_contains(states, state);
    if (states)
        g_object_unref(states);
    return yes;
}

// The first showing element of `node`'s tree named `name`.
Node findNamed(AtspiAccessible *node, const QString &name, int depth = 0)
{
    if (depth > 40 || (depth > 1 && !hasState(node, ATSPI_STATE_SHOWING)))
        return nullptr;
    gchar *own = atspi_accessible_get_name(node, nullptr);
    const bool match = own && QString::fromUtf8(own) == name;
    g_free(own);
    if (match)
        return Node(static_cast<AtspiAccessible *>(g_object_ref(node)));
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        Node child(atspi_accessible_get_child_at_index(node, i, nullptr));
        if (!child)
            continue;
        if (Node found = findNamed(child.get(), name, depth + 1))
            return found;
    }
    return nullptr;
}

// The element named `name` in the tree of process `pid`.
Node findIn(qint64 pid, const QString &name)
{
    Node desktop(atspi_get_desktop(0));
    const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < count; ++i) {
        Node app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (app && qint64(atspi_accessible_get_process_id(app.get(), nullptr)) == pid)
            return findNamed(app.get(), name);
    }
    return nullptr;
}

QString textOf(AtspiAccessible *node)
{
    AtspiText *text = atspi_accessible_get_text_iface(node);
    if (!text)
        return {};
    gchar *chars = atspi_text_get_text(text, 0, -1, nullptr);
    const QString value = QString::fromUtf8(chars ? chars : "");
    g_free(chars);
    g_object_unref(text);
    return value;
}

// Gives the box the keyboard focus, as a click into it does.
bool focus(AtspiAccessible *node)
{
    return waitUntil(
        [&] {
            AtspiComponent *component = atspi_accessible_get_component_iface(node);
            if (!component)
                return false;
            atspi_component_grab_focus(component, nullptr);
            g_object_unref(component);
            return hasState(node, ATSPI_STATE_FOCUSED);
        },
        std::chrono::seconds(10));
}

class PracticeBoxEndToEnd : public EndToEndFixture
{ };

TEST_F(PracticeBoxEndToEnd, TheFirstDictationOfEveryFreshStartArrivesInThePracticeBox)
{
    atspi_init();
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
        const size_t before = history().size();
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
        const bool inBox
            = waitUntil([&] { return textOf(box.get()) == sentence; }, std::chrono::seconds(20));
        ASSERT_TRUE(waitUntil([&] { return history().size() > before; }, std::chrono::seconds(20)))
            << seen();
        const DictationRecord record = history().front();
        if (inBox && !record.note) {
            ++arrived;
        } else {
            ADD_FAILURE() << "start " << start << ": the box holds \""
                          << textOf(box.get()).toStdString() << "\"; the note says "
                          << record.note.value_or(QStringLiteral("nothing")).toStdString();
        }
        parlo.reset();
    }
    std::cout << "[ practice ] " << arrived << " of " << starts
              << " first dictations arrived in the box" << std::endl;
    EXPECT_EQ(arrived, starts);
}

} // namespace
