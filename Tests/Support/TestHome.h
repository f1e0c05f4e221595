#pragma once

// Private XDG folders for a test run, so that no test reads or writes the user's own settings,
// data or caches (PARLO_TEST_KEEP_XDG keeps the user's).

#include <QTemporaryDir>

class TestHome
{
public:
    TestHome();
    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

private:
    QTemporaryDir m_folder;
};
