#pragma once

#include "DictationRecord.h"
#include "TesselSettings.h"
#include "Windows/HomeParts.h"
#include "Windows/MainWindowLayout.h"
#include "Windows/MainWindowSection.h"

#include <QClipboard>
#include <QGuiApplication>
#include <functional>
#include <memory>

class ClockTimer;
class CrashNoticeCard;
class ModelProblemCard;
class PracticeBox;
class QLabel;
class RecentList;
class ServiceProblemCard;
class SetupBanner;
class StatsRow;
class StatusChip;
class TalkCard;
class Tips;

// The first page of the main window: the product name with its status chip, where the words of
// a dictation went when Parlo ended unexpectedly, what setup still
// lacks, why the built-in service is not there, a failed speech model, how to talk, this week's
// figures, a practice box, the newest dictations and the commands worth knowing. It keeps only
// the records it loaded and the practice text; the rest it reads from the model's parts as they
// change.
class HomePage : public MainWindowPage
{
    Q_OBJECT

public:
    HomePage(const HomeParts &parts, std::function<void(MainWindowSection)> showSection,
             QClipboard *clipboard = QGuiApplication::clipboard(), QWidget *parent = nullptr);
    ~HomePage() override;

    const DictationRecords &records() const { return m_records; }

    StatusChip *statusChip() const { return m_chip; }
    CrashNoticeCard *crashNoticeCard() const { return m_crash; }
    SetupBanner *setupBanner() const { return m_banner; }
    ServiceProblemCard *serviceProblemCard() const { return m_service; }
    ModelProblemCard *modelProblemCard() const { return m_problem; }
    TalkCard *talkCard() const { return m_talk; }
    StatsRow *statsRow() const { return m_stats; }
    PracticeBox *practiceBox() const { return m_practice; }
    RecentList *recentList() const { return m_recent; }
    Tips *tips() const { return m_tips; }

    static constexpr int recentCount = 5;

signals:
    // The setup banner's "Continue setup" was pressed.
    void setupAsked();

public slots:
    // Loads the records again from the history store.
    void reload();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void settingsChanged();
    void refreshFigures();

    HomeParts m_parts;
    DictationRecords m_records;
    HistoryRetention m_retention;
    StatusChip *m_chip;
    CrashNoticeCard *m_crash;
    SetupBanner *m_banner;
    ServiceProblemCard *m_service;
    ModelProblemCard *m_problem;
    TalkCard *m_talk;
    StatsRow *m_stats;
    PracticeBox *m_practice;
    RecentList *m_recent;
    Tips *m_tips;
    // Counts the figures again when a new week begins.
    std::unique_ptr<ClockTimer> m_weekTurn;
};
