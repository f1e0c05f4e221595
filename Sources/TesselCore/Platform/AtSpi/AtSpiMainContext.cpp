/*
 * Defines a function under the same name as libatspi's, so calls that resolve here can have their
 * context swapped before being passed on. A thread opts in with claimForThisThread(); on other
 * threads the context goes through unchanged.
 */
#include "AtSpiMainContext.h"

#pragma push_macro("signals")
#undef signals
#include <atspi/atspi.h>
#pragma pop_macro("signals")

#include <dlfcn.h>

namespace {

thread_local GMainContext *claimed = nullptr;

using Setup = void (*)(DBusConnection *, GMainContext *);

// RTLD_NEXT searches past this module; a default lookup could return the function below and
// recurse without end. The result is looked up once.
Setup librarySetup()
{
    static const Setup setup
        = reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
    return setup;
}

} // namespace

// libatspi's own function, found first by the dynamic linker (see the header).
extern "C" void atspi_dbus_connection_setup_with_g_main(DBusConnection *connection,
                                                        GMainContext *context)
{
    // Only a null or default context is replaced; one that was chosen explicitly is respected.
    if (claimed && (!context || context == g_main_context_default()))
        context = claimed;
    if (const Setup setup = librarySetup())
        setup(connection, context);
}

void AtSpiMainContext::claimForThisThread(GMainContext *context)
{
    // Null ends the claim.
    claimed = context;
}

bool AtSpiMainContext::interposed()
{
    // True when the process-wide lookup finds this definition first.
    return dlsym(RTLD_DEFAULT, "atspi_dbus_connection_setup_with_g_main")
        == reinterpret_cast<void *>(&atspi_dbus_connection_setup_with_g_main);
}
