#pragma once

// A failure with a given description, for the fakes' scripted failures:
//   recorder.startFailure = FakeFailure::make("No input");
//   → the controller shows "Microphone unavailable: No input".

#include "Support/Error.h"

#include <exception>

class FakeFailure : public TesselError
{
public:
    explicit FakeFailure(QString text) : m_text(std::move(text)) { }
    QString description() const override { return m_text; }

    static std::exception_ptr make(const QString &text)
    {
        return std::make_exception_ptr(FakeFailure(text));
    }

private:
    QString m_text;
};
