#pragma once

// A folder the service keeps its files or its socket in, such as its data folder or its folder
// in the runtime folder. What is missing of it is made with mode 0700; a folder that already
// stands is never changed. It is refused with a sentence when another user holds it, or when
// another user could remove or replace it: it, or the folder it stands in, can be written by
// others without the sticky bit.

#include <QString>

namespace PrivateFolder {

// Empty when `path` is usable; `what` names it in the sentence, e.g. "the data folder".
QString prepare(const QString &path, const QString &what);

// A file of this user in the data folder, opened without following a link: made (0600) when
// `create` and missing; refused when it is a link, not a regular file or another user's, and
// made 0600 when others could read it. Empty when it is fine (or missing and not made).
QString checkOwnFile(const QString &path, const QString &what, bool create);

// The sentence naming the owner of `path` when another user holds it (a file they put in a
// shared folder with the sticky bit); empty otherwise.
QString anotherUsersFile(const QString &path, const QString &what);

} // namespace PrivateFolder
