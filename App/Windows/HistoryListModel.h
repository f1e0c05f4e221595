#pragma once

#include "Correction.h"
#include "DictationRecord.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QUuid>
#include <optional>

// The shown records of the history page, one row each, with the rows whose Copy confirmation
// is showing.
class HistoryListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    void setRecords(const DictationRecords &records);
    const DictationRecords &records() const { return m_records; }
    const DictationRecord &record(int row) const { return m_records.at(row); }

    bool isCopied(const QUuid &id) const { return m_copied.contains(id); }

    // The saved fixes, so that a row marked wrong shows what the user wanted written.
    void setFixes(const Corrections &corrections);
    std::optional<QString> fix(const DictationRecord &record) const;
    void setCopied(const QUuid &id, bool copied);

    int rowCount(const QModelIndex &parent = {}) const override;
    // Display: the transcript; for accessibility and keyboard search.
    QVariant data(const QModelIndex &index, int role) const override;

private:
    DictationRecords m_records;
    QSet<QUuid> m_copied;
    QHash<QString, QString> m_fixes; // mode and what was said, to what was wanted
};
