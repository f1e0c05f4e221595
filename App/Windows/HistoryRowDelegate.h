#pragma once

#include <QDateTime>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>

class HistoryListModel;
class HistoryRow;
class QListView;

// Draws each history row with one off-screen HistoryRow and gives the row under the pointer a
// live HistoryRow as its editor. Rows are never cached: each draw converts the output again.
class HistoryRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    HistoryRowDelegate(QListView *list, const HistoryListModel *model,
                       std::function<QDateTime()> now);
    ~HistoryRowDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override { }
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

    static constexpr int horizontalPadding = 28;
    // Room above and below a row for the current row's mark, which the live row would cover.
    static constexpr int verticalPadding = 4;

signals:
    // A live row was made; the page connects its actions.
    void rowCreated(HistoryRow *row) const;

private:
    HistoryRow &stamp(const QModelIndex &index, int width) const;
    int rowWidth() const;

    QListView *m_list;
    const HistoryListModel *m_model;
    std::function<QDateTime()> m_now;
    std::unique_ptr<QWidget> m_stampHolder;
    HistoryRow *m_stamp;
};
