#pragma once

// Secrets of the service: session tokens (256 random bits), six-digit sign-in codes, both from
// the system's secure source (getrandom), and the hashes under which they are stored.

#include <QByteArray>
#include <QString>
#include <variant>

namespace ServiceSecrets {

// `count` bytes from getrandom; throws std::runtime_error when the source fails (no weaker
// source stands in).
QByteArray randomBytes(int count);
// "pst_" and 43 URL-safe base64 characters of 32 random bytes.
QString newToken();
// Six decimal digits, uniform over 000000–999999.
QString newCode();
// The stored form of a token: lower-case hex SHA-256 (tokens carry 256 bits, no salt needed).
QString tokenHash(const QString &token);
// The trimmed text (4 KB at most) of a private file at `path`, made there first when missing and
// `create` (32 random bytes as hex, 0600, written aside and linked into place; a missing folder
// is made 0700), else empty when missing; an error text naming it as `what` on failure. A file
// that others may read or that someone else owns is refused, naming its owner.
std::variant<QByteArray, QString> loadOrCreatePrivateFile(const QString &path, const QString &what,
                                                          bool create = true);
// The service's code key from the file at `path`, made there (32 random bytes as hex, 0600) when
// missing and `create`, else empty when missing; an error text on failure. A file that others
// may read or that someone else owns is refused.
std::variant<QByteArray, QString> loadCodeKey(const QString &path, bool create = true);
// What tells two code keys apart without telling either: HMAC-SHA256 of a fixed text, hex.
QString keyFingerprint(const QByteArray &key);
// A random salt (hex) and the stored form of a code: HMAC-SHA256 under the code key (which the
// database never holds) over the salt, the address's normal form and the code.
QString newSalt();
QString codeHash(const QByteArray &key, const QString &salt, const QString &email,
                 const QString &code);
// Comparison whose time does not depend on where the texts first differ.
bool sameSecret(const QString &a, const QString &b);

} // namespace ServiceSecrets
