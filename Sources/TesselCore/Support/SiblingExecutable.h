#pragma once

// The programs Parlo starts that are built and installed beside its own executable.

#include <QString>

namespace SiblingExecutable {

// Where `name` stands when it is installed beside this executable (whether or not it is there).
QString beside(const QString &name);
// `name` beside this executable, else on PATH; empty when there is none.
QString find(const QString &name);

} // namespace SiblingExecutable
