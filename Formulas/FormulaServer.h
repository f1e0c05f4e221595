#pragma once

// The loop of parlo-formulas: it makes its renderer's page ready first (the web engine's start,
// which may take a minute on a busy machine, counts against no render) and then names its
// version on the standard output; render requests come in on the standard input, one line each,
// meanwhile too, and each answer goes out on the standard output (Platform/FormulaPictureWire.h),
// one render at a time in the order they came. A cancellation stops the render it names, or
// answers at once for one still waiting. The end of the input ends the program; so does a line
// it cannot read.

#include "Platform/FormulaPictureWire.h"
#include "Platform/MathImageRenderer.h"
#include "Support/AsyncCancel.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <deque>
#include <optional>
#include <qcoro/qcorotask.h>

class FormulaServer
{
public:
    explicit FormulaServer(MathImageRenderer &renderer);

private:
    struct Waiting
    {
        FormulaPictureWire::Request request;
        bool cancelled = false;
    };

    QCoro::Task<> begin();
    void readInput();
    void take(const QByteArray &line);
    QCoro::Task<> serve();
    static void send(const QByteArray &bytes);
    static void quit(int status);

    MathImageRenderer &m_renderer;
    QSocketNotifier m_input;
    QByteArray m_buffer;
    std::deque<Waiting> m_queue;
    bool m_ready = false; // greeted: the requests are served
    bool m_serving = false;
    quint64 m_currentId = 0;
    std::optional<CancelSource> m_current;
};
