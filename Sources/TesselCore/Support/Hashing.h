#pragma once

#include <QString>

namespace Hashing {

// SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits.
QString sha256(const QString &text);

} // namespace Hashing
