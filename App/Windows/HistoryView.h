#pragma once

#include "DictationRecord.h"
#include "Windows/FixSheet.h"
#include "Windows/HistoryServices.h"

#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>
#include <optional>

class ColoredLabel;
class HistoryListModel;
class HistoryRow;
class HistoryRowDelegate;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;
class QWidget;
class StatsHeader;

// The page of past dictations: the title, this week's figures, the searchable list of the
// stored records, "Clear history…" after a confirmation and the fix sheet of one record. It
// keeps nothing but what it shows; every change goes through the stores.
//
// HistoryWiring connects the history notice's `cleared` and the controller's finished records to
// every history page's `reload`, and each page's own `historyCleared` back to the notice.
class HistoryView : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryView(HistoryServices services, QWidget *parent = nullptr);
    ~HistoryView() override;

    const DictationRecords &records() const { return m_records; }
    DictationRecords shown() const;
    const std::optional<DictationRecord> &fixing() const { return m_fixing; }
    QString query() const;
    void setQuery(const QString &query);

    // The parts, for the windows that hold the page and for tests.
    QLineEdit *searchField() const { return m_search; }
    QToolButton *clearButton() const { return m_clear; }
    QListView *list() const { return m_list; }
    StatsHeader *statsHeader() const { return m_stats; }
    QWidget *emptyState() const { return m_empty; }
    QWidget *noResults() const { return m_noResults; }
    QLabel *emptyDescription() const { return m_emptyDescription; }
    QLabel *noResultsDescription() const { return m_noResultsDescription; }
    // The line that says what saving a fix did; hidden until then.
    ColoredLabel *notice() const { return m_notice; }
    // What that line says once the fix is written, and when it could not be (the system's words).
    static QString fixSavedNotice(const QString &wanted);
    static QString fixNotSavedNotice(const QString &reason);
    // What the stores took away from damaged or overlong files, told once; hidden until then.
    ColoredLabel *damageNotice() const { return m_damage; }
    // The confirmation while it shows; the sheet while it is open.
    QMessageBox *clearConfirmation() const { return m_confirmation; }
    FixSheet *fixSheet() const { return m_sheet; }
    // The live row of a shown record (the one the pointer would bring up).
    HistoryRow *openRow(int row);

public slots:
    void reload();
    void askToClear(); // "Clear history…"
    void fix(const DictationRecord &record);

signals:
    // Sent after the whole history was removed; every page that shows history reloads on it.
    void historyCleared();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void tellDamage();
    void copy(const DictationRecord &record);
    void markWrong(const DictationRecord &record);
    void save(const DictationRecord &record, const QString &wanted);
    // A fix the line said was not saved: the line says so once the store has written it.
    void fixCaughtUp();
    void closeSheet();
    void returnFocusTo(const QUuid &id);
    void connectRow(HistoryRow *row);
    void hover(const QModelIndex &index);
    // Tab and Shift+Tab among the current row's actions and out of the rows.
    bool tabInRows(QWidget *from, bool forward);
    void moveFocus(QWidget *to, Qt::FocusReason reason);

    HistoryServices m_services;
    DictationRecords m_records;
    std::optional<DictationRecord> m_fixing;
    std::optional<QString> m_unsavedFix; // the words of a fix the line says is not saved yet
    HistoryListModel *m_model;
    HistoryRowDelegate *m_delegate;
    QStackedWidget *m_pages;
    QWidget *m_empty;
    QLabel *m_emptyDescription;
    QWidget *m_content;
    StatsHeader *m_stats;
    ColoredLabel *m_notice = nullptr;
    ColoredLabel *m_damage = nullptr;
    QStackedWidget *m_results;
    QListView *m_list;
    QWidget *m_noResults;
    QLabel *m_noResultsDescription;
    QWidget *m_toolbar;
    QLineEdit *m_search;
    QToolButton *m_clear;
    QPointer<QMessageBox> m_confirmation;
    QPointer<FixSheet> m_sheet;
    QPersistentModelIndex m_hovered;
    bool m_movingFocus = false;
    std::vector<std::unique_ptr<ClockTimer>> m_copyResets;
};
