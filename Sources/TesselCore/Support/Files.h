#pragma once

// Files and folders: atomic whole-file writes and the XDG folders that stand for the
// Application Support, caches and preferences folders.

#include <QByteArray>
#include <QByteArrayView>
#include <QFileDevice>
#include <QString>
#include <optional>

namespace Files {

constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions privateFolder
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// What became of a whole-file write: true when the new file is on the disk, else why not (the
// system's own words, such as "No space left on device").
struct WriteResult
{
    QString reason; // empty when written
    int code = 0; // errno of the step that failed, 0 when none applies

    explicit operator bool() const { return reason.isEmpty(); }
};

// How long a whole-file write must last: through a crash of the machine (synced to the disk before
// it replaces the old file), or only through the end of this process (left to the system's cache,
// so nobody waits for the disk; still whole or not there at all).
enum class Lasting { pastPowerLoss, pastProcessEnd };

// A whole file written through a temporary file beside it, which replaces the old file only once
// every write, the sync (when `lasting` asks for it) and the close have succeeded. Dropped
// without commit (or after any failure) it removes the temporary file and leaves the old one
// whole. After the first failure every call answers it again.
class AtomicFile
{
public:
    explicit AtomicFile(const QString &path, QFileDevice::Permissions permissions = privateFile,
                        Lasting lasting = Lasting::pastPowerLoss);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    const WriteResult &write(QByteArrayView data);
    WriteResult commit();

private:
    void fail(int code);

    QByteArray m_target;
    QByteArray m_temporary;
    Lasting m_lasting;
    int m_fd = -1;
    WriteResult m_result;
};

// Writes the whole file through a temporary file beside it that replaces the old one only once
// every byte, the sync and the close have succeeded; any failure leaves the old file whole and
// removes the temporary one. Refused at once when a folder, FIFO or device is at the path (or
// behind a link). A new file gets `permissions`; an existing file keeps its own.
WriteResult writeAtomically(const QString &path, const QByteArray &data,
                            QFileDevice::Permissions permissions = privateFile,
                            Lasting lasting = Lasting::pastPowerLoss);
// Far above any store file the application keeps; a larger file is refused unread.
inline constexpr qint64 defaultReadLimit = 64 << 20;

// The whole file, or nothing when it is missing or cannot be read. Only regular files of at most
// `limit` bytes are read: a FIFO, folder or device at the path (or behind a link) is refused at
// once, never waited on, with the reason in `error`. Files of any owner are read (SafeFile's rules
// with Holder::anyone), and so are the program's resources (":/…").
std::optional<QByteArray> read(const QString &path, QString *error = nullptr,
                               qint64 limit = defaultReadLimit);
// Why the file at `path` cannot be read by `read` with that limit, judged without opening it;
// nothing when it is missing or a regular file within the limit. For readers that open the path
// themselves (QSettings).
std::optional<QString> unreadableReason(const QString &path, qint64 limit = defaultReadLimit);
// Removes what a write killed half-way left beside `path` (its temporary files).
void removeLeftoverTemporaries(const QString &path);

// An advisory lock (flock) on a folder, held for one read-modify-write of a store file in it,
// so that two processes sharing the data folder do not lose each other's updates.
class FolderLock
{
public:
    // `never`: taken only when nobody holds it, for work that can be left for later.
    enum class Wait { untilFree, never };

    explicit FolderLock(const QString &folder, Wait wait = Wait::untilFree);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};
// Creates the folder and missing parents; new folders get `permissions`.
bool ensureFolder(const QString &path, QFileDevice::Permissions permissions = privateFolder);

QString applicationSupportFolder(); // $XDG_DATA_HOME, default ~/.local/share
QString cachesFolder(); // $XDG_CACHE_HOME, default ~/.cache
QString preferencesFolder(); // $XDG_CONFIG_HOME, default ~/.config

} // namespace Files
