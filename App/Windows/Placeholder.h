#pragma once

#include <QLabel>
#include <optional>

class QLineEdit;

// A hint drawn over the leading part of an empty text field, in the secondary text colour,
// 6 points in from the leading edge. It takes no clicks (they reach the field) and is hidden
// from accessibility; it shows exactly while the field holds no characters.
class Placeholder : public QLabel
{
    Q_OBJECT

public:
    // `font`: none means the field's font. The text is shown verbatim.
    Placeholder(QLineEdit *field, const QString &text, std::optional<QFont> font = std::nullopt);

    bool shown() const { return !isHidden(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    QLineEdit *m_field;
};
