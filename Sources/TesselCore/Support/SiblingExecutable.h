#pragma once

// The programs Parlo starts that are built and installed beside its own executable.

#include <QString>

namespace SiblingExecutable {

// `name` beside this executable, else on PATH; empty when there is none.
QString find(const QString &name);

} // namespace SiblingExecutable
