#include "Windows/HistoryListModel.h"

void HistoryListModel::setRecords(const DictationRecords &records)
{
    beginResetModel();
    m_records = records;
    endResetModel();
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
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_records.at(index.row()).transcript;
    return {};
}
