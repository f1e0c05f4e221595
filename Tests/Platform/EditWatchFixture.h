#pragma once

// The watch over a scripted field on virtual time, and the learning category's lines kept while
// a test runs.

#include "Platform/AtSpiEditWatcher.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeEditFieldReader.h"

#include <QList>
#include <QLoggingCategory>
#include <gtest/gtest.h>
#include <mutex>

inline void PrintTo(const WatchedEdit &edit, std::ostream *os)
{
    *os << '(' << edit.original.toStdString() << " -> " << edit.now.toStdString() << ')';
}

namespace EditWatchTesting {

inline const QString inserted = QStringLiteral("the cat sat on the mat");
inline const QString before = QStringLiteral("Dear Sam, ");
inline const QString after = QStringLiteral(". Regards, Ann");

// While it exists, the lines of the learning category are kept instead of printed.
class Diagnostics
{
public:
    Diagnostics() : m_previous(qInstallMessageHandler(&Diagnostics::keep))
    {
        std::lock_guard lock(mutex());
        kept().clear();
    }
    ~Diagnostics() { qInstallMessageHandler(m_previous); }
    Diagnostics(const Diagnostics &) = delete;
    Diagnostics &operator=(const Diagnostics &) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(mutex());
        return kept();
    }
    void clear()
    {
        std::lock_guard lock(mutex());
        kept().clear();
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList &kept()
    {
        static QStringList lines;
        return lines;
    }
    static void keep(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (qstrcmp(context.category, "parlo.learning") != 0 || type == QtDebugMsg)
            return;
        std::lock_guard lock(mutex());
        kept().append(message);
    }

    QtMessageHandler m_previous;
};

// The one report of an edit of the inserted text into `now`.
inline QList<WatchedEdit> only(const QString &now)
{
    return {WatchedEdit {inserted, now}};
}

inline QString field(const QString &region)
{
    return before + region + after;
}

class EditWatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        watcher.setOnEdit([this](const QString &original, const QString &now) {
            reports.append(WatchedEdit {original, now});
        });
        reader->focus(QStringLiteral("field"), after);
        reader->setText(QStringLiteral("field"), field(inserted));
    }

    // The watches end (cancelled with the watcher) while their clock is still here: a sleep's
    // timer must not outlive its clock.
    void TearDown() override
    {
        owned.reset();
        VirtualClock::settle();
    }

    // The insertion is made; the first reading comes one poll later.
    void insert()
    {
        watcher.didInsert(inserted, before);
        VirtualClock::settle();
    }
    void edit(const QString &region, const QString &name = QStringLiteral("field"))
    {
        reader->setText(name, field(region));
    }
    void advance(double seconds) { clock->advance(seconds); }

    Diagnostics diagnostics;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeEditFieldReader> reader = std::make_shared<FakeEditFieldReader>();
    std::unique_ptr<AtSpiEditWatcher> owned = std::make_unique<AtSpiEditWatcher>(reader, clock);
    AtSpiEditWatcher &watcher = *owned;
    QList<WatchedEdit> reports;
};

} // namespace EditWatchTesting
