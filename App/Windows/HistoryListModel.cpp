/*
 * Holds the records the list shows, along with saved fixes and the ids of rows marked as copied,
 * and answers the view's queries from them. Replacing records or fixes resets the whole model,
 * while a copied mark signals just the rows with that id. Copied marks are kept by id, so they
 * outlast setRecords.
 */
#include "Windows/HistoryListModel.h"

#include "Windows/HistoryRow.h"

void HistoryListModel::setRecords(const DictationRecords &records)
{
    beginResetModel();
    m_records = records;
    endResetModel();
}

namespace {

// The mode is part of the key, so the same words said in two modes keep separate fixes.
QString fixKey(DictationMode mode, const QString &said)
{
    return rawValue(mode) + QLatin1Char('\n') + said;
}

} // namespace

void HistoryListModel::setFixes(const Corrections &corrections)
{
    QHash<QString, QString> fixes;
    // When two corrections share a mode and wording, the later one in the list wins.
    for (const Correction &each : corrections)
        fixes.insert(fixKey(each.mode, each.said), each.wrote);
    // A reset makes the view drop its current row and open editors, so unchanged fixes must not
    // cause one.
    if (fixes == m_fixes)
        return;
    beginResetModel();
    m_fixes = std::move(fixes);
    endResetModel();
}

std::optional<QString> HistoryListModel::fix(const DictationRecord &record) const
{
    if (!record.markedWrong)
        return std::nullopt;
    const auto found = m_fixes.constFind(fixKey(record.mode, record.transcript));
    if (found == m_fixes.constEnd())
        return std::nullopt;
    return *found;
}

void HistoryListModel::setCopied(const QUuid &id, bool copied)
{
    if (copied == m_copied.contains(id))
        return;
    if (copied)
        m_copied.insert(id);
    else
        m_copied.remove(id);
    for (int row = 0; row < m_records.size(); ++row) {
        if (m_records.at(row).id == id)
            emit dataChanged(index(row), index(row));
    }
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_records.size());
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_records.size())
        return {};
    const DictationRecord &record = m_records.at(index.row());
    if (role == Qt::DisplayRole)
        return record.transcript;
    // What a screen reader says for the row, the same as for its live row.
    if (role == Qt::AccessibleTextRole)
        return HistoryRow::spokenName(record, fix(record));
    if (role == Qt::AccessibleDescriptionRole && record.markedWrong)
        return HistoryRow::spokenDescription(record, fix(record));
    return {};
}
