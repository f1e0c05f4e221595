#pragma once

// The crash journal's files as the next start finds them: only a regular file of this user
// counts; anything else at the path (a folder, a FIFO, a link, another user's file) is moved
// aside once, with a sentence for the user, so that it is not taken for a marker at every start.

#include <QString>
#include <optional>

namespace CrashFiles {

enum class Found { nothing, file, movedAside, inTheWay };

struct Look
{
    Found found = Found::nothing;
    QString sentence; // when moved aside or in the way
};

// What is at `path`; what is not a regular file of this user is moved aside beside it.
Look look(const QString &path);

} // namespace CrashFiles
