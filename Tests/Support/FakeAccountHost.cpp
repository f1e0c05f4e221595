/*
 * Keeps settings in memory and counts calls; a token saved or cleared after construction changes
 * signedIn only at the next makeFormatter.
 */
#include "FakeAccountHost.h"

FakeAccountHost::FakeAccountHost(const SessionTokenStore &tokens) : m_tokens(tokens)
{
    signedIn = tokens.load().has_value();
}

void FakeAccountHost::assignSettings(const TesselSettings &settings)
{
    // Copied before the overwrite, so onAssign can compare both.
    const TesselSettings old = current;
    current = settings;
    ++assignments;
    if (onAssign)
        onAssign(old, current);
}

void FakeAccountHost::makeFormatter()
{
    ++formatterBuilds;
    signedIn = m_tokens.load().has_value();
}
