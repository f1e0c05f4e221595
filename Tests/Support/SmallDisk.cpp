/*
 * Provides a disk that really runs out of space, by mounting a 512 KiB tmpfs on a folder inside a
 * temporary directory. Check mounted() first: without the mount, path() points at the ordinary
 * disk and fill() would write there.
 */
#include "SmallDisk.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

SmallDisk::SmallDisk()
{
    m_path = m_base.filePath(QStringLiteral("disk"));
    QDir().mkpath(m_path);
    m_mounted
        = ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", 0, "size=512k,mode=0700")
        == 0;
    if (!m_mounted)
        m_error = QString::fromLocal8Bit(::strerror(errno));
}

SmallDisk::~SmallDisk()
{
    // Detaching works even while files on the disk are open, and it happens before m_base is
    // destroyed and removes its folder.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

QString SmallDisk::path(const QString &name) const
{
    return name.isEmpty() ? m_path : QDir(m_path).filePath(name);
}

bool SmallDisk::fill()
{
    const int fd = ::open(QFile::encodeName(path(QStringLiteral("filler"))).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) { }
    // The last bytes of a page may still fit one at a time.
    while (::write(fd, "f", 1) > 0) { }
    ::close(fd);
    // Running out of space is what ends both loops, so it counts as success.
    return true;
}

void SmallDisk::makeRoom()
{
    QFile::remove(path(QStringLiteral("filler")));
}
