#pragma once

// Whether the application opens when the user logs in. Main thread only.

#include <QString>

class LoginItem
{
public:
    virtual ~LoginItem() = default;

    virtual bool isEnabled() const = 0;
    // Throws TesselError (with a description for the user) when the change cannot be made.
    virtual void setEnabled(bool on) = 0;
};
