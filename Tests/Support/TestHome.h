#pragma once

// Private XDG folders for a test run, so that no test reads or writes the user's own settings,
// data or caches (PARLO_TEST_KEEP_XDG keeps the user's).

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class TestHome
{
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

    // Where a test saves a picture for a look: `fileName` in this run's own folder (under
    // PARLO_TEST_PICTURES instead when that names a folder to keep them in).
    static QString picturePath(const QString &fileName);

private:
    QTemporaryDir m_folder;
};

// The environment for a process of Parlo started apart: this one's, with its home and XDG
// folders (and Parlo's data folder) made under `root`, readable by the user alone, and no
// platform forced.
QProcessEnvironment privateHomeEnvironment(const QTemporaryDir &root);
