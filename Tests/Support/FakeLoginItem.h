#pragma once

// A login item held in memory; with `refusal` set, every change fails with that description.

#include "Model/LoginItem.h"
#include "Support/FakeFailure.h"

#include <optional>

class FakeLoginItem : public LoginItem
{
public:
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override
    {
        if (refusal)
            throw FakeFailure(*refusal);
        enabled = on;
    }
    bool enabled = false;
    std::optional<QString> refusal;
};
