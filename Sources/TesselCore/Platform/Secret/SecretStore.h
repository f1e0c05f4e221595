#pragma once

// The single owner of the desktop's Secret Service (libsecret): items are found by the two
// attributes service and account. Every call is bounded in time; a missing service, a failure
// or a timeout reads as nothing and writes as false. Secrets are never logged.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace SecretStore {

// The secret of an item with the attributes. Without interaction nothing is unlocked, so no
// prompt can appear and an item of a locked collection reads as nothing; such a lookup never
// waits for other calls. Every lookup answers its caller within a few seconds: one the service
// has not answered by then reads as nothing and goes on without its caller (a prompt may still
// be open).
std::optional<QByteArray> lookup(const QString &service, const QString &account,
                                 bool allowInteraction);

// False while a call the service did not answer in time is still under way (a stopped keyring,
// a prompt nobody sees): meanwhile every call answers at once as a missing service does.
bool answering();

// Called (on a thread of the store's own) when the last unanswered call has ended, so that what
// was read as nothing can be read again. Replaces the previous listener; none by default.
void setAnsweringAgain(std::function<void()> listener);

// What the keyring is like for a reader now, so that a failed read can be explained: open (its
// default collection unlocked), silent (no answer within a few seconds, or a call still
// unanswered), absent (no Secret Service on the session bus, nor a session bus), locked (the
// default collection is locked, or there is none yet), refusing (the service answers with an
// error). Never prompts; bounded as a lookup.
enum class Condition { open, silent, absent, locked, refusing };
Condition condition();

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
