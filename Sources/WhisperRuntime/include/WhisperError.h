#pragma once

#include <stdexcept>
#include <string>

namespace Whisper {

// The one failure of the runtime: a model file that cannot be used or a call it cannot serve.
class WhisperError : public std::runtime_error
{
public:
    explicit WhisperError(const std::string &message) : std::runtime_error(message) { }
};

} // namespace Whisper
