#pragma once

#include <QWidget>
#include <memory>

class CorrectionStore;
class QLabel;
class QPushButton;

// How many fixes the model has learned, with a button that forgets them all. The count is read
// from the correction store each time the row comes on screen, and at no other time.
class CorrectionsSummary : public QWidget
{
    Q_OBJECT

public:
    explicit CorrectionsSummary(std::shared_ptr<CorrectionStore> store, QWidget *parent = nullptr);

    int count() const { return m_count; }
    QLabel *text() const { return m_text; }
    QPushButton *forgetButton() const { return m_forget; }

    // "1 fix saved", else the number and " fixes saved".
    static QString describe(int count);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setCount(int count);
    void forget();

    std::shared_ptr<CorrectionStore> m_store;
    int m_count = 0;
    QLabel *m_text;
    QPushButton *m_forget;
};
