#pragma once

// A small tmpfs of its own, mounted for a test (the tests run as root), that can be filled to the
// last byte and emptied again. A disk that cannot be mounted fails the test: a full disk is the
// point.

#include <QString>
#include <QTemporaryDir>

class SmallDisk
{
public:
    SmallDisk();
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    const QString &error() const { return m_error; }
    QString path(const QString &name = {}) const;

    // Takes every free byte; false when the filler could not be made.
    bool fill();
    void makeRoom();

private:
    QTemporaryDir m_base;
    QString m_path;
    bool m_mounted = false;
    QString m_error;
};
