#pragma once

// The one sentence that tells the user how to give Parlo a language model, shown wherever
// formatting is off: the setup's math page, the Models tab and the card of a dictation that was
// inserted as transcribed.

#include "Tessel.h"

#include <QString>

namespace FormattingSetup {

inline QString howToTurnOn()
{
    return QStringLiteral("To format math, paste a Gemini key in Settings → Models (hold Shift "
                          "while you open Settings), or name a model server in the %1 service's "
                          "file parlo-service.conf (the README shows how).")
        .arg(Tessel::name);
}

} // namespace FormattingSetup
