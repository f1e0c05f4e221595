#pragma once

// One identity per e-mail address. The local part is taken in Unicode NFC, lower-cased (full
// Unicode lower-casing, no locale: a final capital sigma becomes the final sigma) and then in
// NFKC. It is lower-cased rather than case-folded, since folding merges letters mail systems
// keep apart (final and medial sigma); an address holding a character that NFKC would turn into
// another one (the Kelvin sign, the Angstrom sign, full-width letters, ligatures) or an invisible
// one is refused, so no look-alike folds into another person's address. The domain is taken in its
// IDNA (UTS 46) ASCII form, so an internationalised domain and its punycode are one. NFC and NFD
// spellings of one address are one account.

#include <QString>
#include <variant>

namespace EmailAddress {

struct Normal
{
    QString key; // the account's identity: folded local part @ ASCII domain
    QString mailbox; // where mail goes: the local part as typed (NFC) @ ASCII domain
};

// The normal form of a typed address, or the reason it is refused (for the client).
std::variant<Normal, QString> normalize(const QString &typed);

} // namespace EmailAddress
