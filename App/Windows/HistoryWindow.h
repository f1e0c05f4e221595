#pragma once

#include "Windows/HistoryServices.h"

#include <QWidget>

class HistoryView;

// The History window: the history page on its own, titled with the product's name.
class HistoryWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char *identifier = "history";

    explicit HistoryWindow(HistoryServices services, QWidget *parent = nullptr);

    HistoryView *view() const { return m_view; }

private:
    HistoryView *m_view;
};
