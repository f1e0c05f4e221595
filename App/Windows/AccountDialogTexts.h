#pragma once

// The texts of the account's confirmations (sign-out, deletion): what each takes off this
// computer, counted. Pure functions.

#include "Account/AccountOperations.h"

#include <QString>

namespace AccountDialogTexts {

// "3 dictionary words, 1 snippet and 2 corrections"; the kinds with none are left out, and
// the text is empty when nothing leaves.
QString leaving(const LeavingItems &items);
// The deletion's message: what leaves the server and what leaves this computer.
QString deleteMessage(const LeavingItems &items);
// The sign-out's message when something leaves this computer (nothing asks otherwise).
QString signOutMessage(const LeavingItems &items);

} // namespace AccountDialogTexts
