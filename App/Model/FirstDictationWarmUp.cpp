#include "Model/FirstDictationWarmUp.h"

#include "Dictation/ResultPathWarmUp.h"
#include "Model/SpeechModelHolder.h"
#include "Support/AsyncPool.h"

#include <memory>

namespace FirstDictationWarmUp {

namespace {

void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    // Not in the idle class: a dictation waits on what this fills (the word lists, KaTeX), and
    // an idle-class thread holding it would starve that dictation on a busy machine.
    Async::pool(QStringLiteral("warm-up")).start([] { ResultPathWarmUp::run(); });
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
