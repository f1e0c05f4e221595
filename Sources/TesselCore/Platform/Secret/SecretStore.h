#pragma once

// The single owner of the desktop's Secret Service (libsecret): items are found by the two
// attributes service and account. Every call is bounded in time; a missing service, a failure
// or a timeout reads as nothing and writes as false. Secrets are never logged.

#include <QByteArray>
#include <QString>
#include <optional>

namespace SecretStore {

// The secret of an item with the attributes. Without interaction nothing is unlocked, so no
// prompt can appear and an item of a locked collection reads as nothing; such a lookup never
// waits for other calls and answers within a few seconds.
std::optional<QByteArray> lookup(const QString &service, const QString &account,
                                 bool allowInteraction);

// Deletes every item with the attributes (the service may ask to unlock); false when the
// service could not be searched or an item stays.
bool remove(const QString &service, const QString &account);

// Adds an item to the default collection (the service may ask to unlock it).
bool store(const QString &service, const QString &account, const QString &label,
           const QByteArray &secret);

// Cancels every call under way and has every later one answer at once as a missing service
// does. For the end of the process: a service that does not answer (a stopped keyring whose
// start the bus waits for) would otherwise hold the exit until its own time-out.
void endAll();

} // namespace SecretStore
