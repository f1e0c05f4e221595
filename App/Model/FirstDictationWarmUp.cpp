#include "Model/FirstDictationWarmUp.h"

#include "Dictation/ResultPathWarmUp.h"
#include "Model/SpeechModelHolder.h"
#include "Support/AsyncPool.h"

#include <QThread>
#include <memory>

namespace FirstDictationWarmUp {

namespace {

void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    Async::pool(QStringLiteral("warm-up")).start([] {
        // Idle class: it runs only on a processor nothing else wants.
        QThread::currentThread()->setPriority(QThread::IdlePriority);
        ResultPathWarmUp::run();
    });
}

} // namespace

void whenReady(SpeechModelHolder &speech)
{
    if (speech.state() == ModelState::ready()) {
        start();
        return;
    }
    const auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&speech, &SpeechModelHolder::stateChanged, &speech,
                                   [&speech, connection] {
                                       if (speech.state() != ModelState::ready())
                                           return;
                                       QObject::disconnect(*connection);
                                       start();
                                   });
}

} // namespace FirstDictationWarmUp
