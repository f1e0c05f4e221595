#pragma once

// Spoken commands on the last result, the selection and the result editor, said as a user says
// them: a real dictation first, then the command's words through the talk key and the fake
// recogniser. What the user sees is checked: the inserter's calls, the card, History.

#include "Support/ControllerFixture.h"

#include <QUuid>
#include <functional>

namespace CommandsTesting {

inline const QString editor = QStringLiteral("org.gnome.TextEditor");
inline const QString terminal = QStringLiteral("org.gnome.Terminal");
inline const QString firefox = QStringLiteral("org.mozilla.firefox");

// A formatter's answer of one math segment per span, resolved as an equation.
inline FormatResult equation(const QStringList &spans)
{
    FormatResult result = FakeFormatter::math(spans.first());
    result.spans = spans;
    result.segments.clear();
    for (const QString &span : spans)
        result.segments.append(Segment::math(span));
    return result;
}

// A Google Docs document, where an equation is typed as keystrokes: more than one step.
inline Destination docsPage()
{
    Destination page;
    page.url = QUrl(QStringLiteral("https://docs.google.com/document/d/abc/edit"));
    return page;
}

} // namespace CommandsTesting

class DictationControllerCommands : public ControllerFixture
{
public:
    DictationControllerCommands()
    {
        // The formatter's scripted answers decide every result.
        changeSettings([](TesselSettings &s) { s.instantPlainProse = false; });
        followRoutes();
    }
    void TestBody() override { }

    // A dictation of `transcript` the formatter answers as `result`, typed into the application
    // in front; the logs start empty after it. Where the focused field reports its text, it
    // then holds the result too.
    void lastResult(const FormatResult &result, const QString &transcript)
    {
        formatter->script.push_back(result);
        dictate(transcript);
        ASSERT_TRUE(controller->lastRecord()) << "the last dictation made no record";
        last = controller->lastRecord()->id;
        if (frontmost->focus && frontmost->focus->textBeforeCursor && !inserter->plans.isEmpty())
            *frontmost->focus->textBeforeCursor += pastedText(inserter->plans.last());
        inserter->plans.clear();
        inserter->log.clear();
        formatter->requests.clear();
        frontmost->lookups = 0;
        routes.clear();
        states.clear();
    }
    void lastDictation(const QString &output, const QString &transcript)
    {
        lastResult(FakeFormatter::prose(output), transcript);
    }
    void lastEquation(const QStringList &spans)
    {
        lastResult(CommandsTesting::equation(spans), QStringLiteral("x squared"));
    }

    // The focused field's look-up names `app` itself, so the test may switch the application in
    // front while the look-up runs.
    void keepFocusIn(const QString &app)
    {
        Destination field;
        field.bundleIdentifier = app;
        frontmost->focus = field;
    }
    // The focused field holds `before` in front of the cursor.
    void typeAfter(const QString &before) { focusField(std::nullopt, before); }

    // The key goes down over speech the recogniser hears as `words` and is held `held` seconds.
    void startSaying(const QString &words, double held = 1.0)
    {
        recorder->recordings = {FakeRecorder::speechLike(held)};
        transcriber->script.push_back(words);
        send(HotkeyEvent::pressed(DictationMode::autoDetect));
        advance(held);
    }
    // The key goes up; the recogniser takes `recognising` seconds; runs until the words were
    // handed on. The command may still be at work (a pause, a formatter's wait).
    void stopSaying(double recognising = 0)
    {
        const qsizetype routed = routes.size();
        transcriber->delays.push_back(recognising);
        send(HotkeyEvent::released(DictationMode::autoDetect));
        advance(recognising);
        EXPECT_TRUE(reach([&] { return routes.size() > routed; }))
            << "the words were never handed on";
    }
    void say(const QString &words, double held = 1.0, double recognising = 0)
    {
        startSaying(words, held);
        stopSaying(recognising);
    }

    // Runs the event loop until `reached` holds (work on the look-up's thread may come first).
    void waitFor(const std::function<bool()> &reached)
    {
        EXPECT_TRUE(reach(reached)) << "the condition was never reached";
    }

    // The text of a plan's pastes, joined by '|'.
    static QString pastedText(const InsertionPlan &plan)
    {
        QStringList texts;
        for (const InsertionStep &step : plan.steps)
            if (const auto *paste = step.as<InsertionStep::Paste>())
                texts.append(paste->text);
        return texts.join(QLatin1Char('|'));
    }
    // The text the inserter typed last, or the text last left on the clipboard; none when
    // neither happened.
    std::optional<QString> handedText() const
    {
        if (!inserter->plans.isEmpty())
            return pastedText(inserter->plans.last());
        if (!inserter->copies.isEmpty())
            return inserter->copies.last();
        return std::nullopt;
    }
    // The record the command's insertion published, when it published one.
    std::optional<DictationRecord> insertedRecord() const
    {
        const auto &record = controller->lastRecord();
        if (record && record->id != last)
            return record;
        return std::nullopt;
    }
    // The note and the error message the card shows now.
    std::optional<QString> note() const
    {
        const DictationRecord *record = controller->state().record();
        return record ? record->note : std::nullopt;
    }
    std::optional<QString> error() const { return controller->state().message(); }

    // Keeps `routes`; again after a rebuild.
    void followRoutes()
    {
        QObject::connect(controller.get(), &DictationController::routedTo, controller.get(),
                         [this](const QString &to) { routes.append(to); });
    }

    QStringList routes; // where each dictation's words went, in order
    QUuid last; // the last dictation's record
};
