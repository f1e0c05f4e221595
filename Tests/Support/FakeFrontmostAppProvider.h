#pragma once

// The frontmost application for tests: a test sets the application's id and, when the focused
// field matters, the whole destination. `destination()` may run on a pool thread (the controller
// looks it up in the background), so set the fields before the code under test asks. A slow
// window system: `hold()` makes each question for the application or its window wait on the
// asking thread until `letGo()`.

#include "Interfaces/FrontmostAppProvider.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class FakeFrontmostAppProvider : public FrontmostAppProvider
{
public:
    std::optional<QString> frontmostBundleIdentifier() const override
    {
        answerWhenLetGo();
        return bundleIdentifier;
    }
    std::optional<quint64> frontmostWindow() const override
    {
        answerWhenLetGo();
        return window;
    }
    // `focus` when set (with the id filled in when it has none), otherwise a destination
    // holding only the id.
    Destination destination() override
    {
        ++lookups;
        if (onLookup)
            onLookup();
        if (!focus)
            return FrontmostAppProvider::destination();
        Destination facts = *focus;
        if (!facts.bundleIdentifier)
            facts.bundleIdentifier = bundleIdentifier;
        return facts;
    }

    std::optional<QString> bundleIdentifier;
    std::optional<quint64> window; // the window with the keys
    std::optional<Destination> focus;
    std::atomic<int> lookups {0};
    // Runs inside each lookup, on the thread that looks up (the user switching apps meanwhile).
    std::function<void()> onLookup;

    // From now on questions for the application or its window wait until letGo().
    void hold()
    {
        const std::lock_guard lock(m_gate);
        m_holding = true;
    }
    // Answers the questions waiting, and the later ones at once; returns once every question
    // that waited has its answer.
    void letGo()
    {
        std::unique_lock lock(m_gate);
        m_holding = false;
        m_opened.notify_all();
        m_opened.wait(lock, [this] { return heldQuestions == 0; });
    }
    // Questions waiting now for letGo().
    mutable std::atomic<int> heldQuestions {0};

private:
    void answerWhenLetGo() const
    {
        std::unique_lock lock(m_gate);
        if (!m_holding)
            return;
        ++heldQuestions;
        m_opened.wait(lock, [this] { return !m_holding; });
        --heldQuestions;
        m_opened.notify_all();
    }

    mutable std::mutex m_gate;
    mutable std::condition_variable m_opened;
    bool m_holding = false;
};
