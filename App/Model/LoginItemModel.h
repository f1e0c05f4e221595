#pragma once

// Whether Parlo opens when the user logs in, as the application keeps it: the login item's
// status and what went wrong with the last change, for the switches that show it (settings,
// the end of setup). Main thread only.

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class LoginItem;

class LoginItemModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool opensAtLogin READ opensAtLogin NOTIFY opensAtLoginChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)

public:
    // Reads the item's status now; `item` may be null (never opens at login, nothing changes).
    explicit LoginItemModel(std::shared_ptr<LoginItem> item, QObject *parent = nullptr);
    ~LoginItemModel() override;

    bool opensAtLogin() const { return m_opensAtLogin; }
    // Why the last change could not be made, for the user; none after one that could.
    const std::optional<QString> &error() const { return m_error; }

    // Turns the item on or off; the status is read back from the system either way.
    void setOpensAtLogin(bool on);

signals:
    void opensAtLoginChanged();
    void errorChanged();

private:
    void setStatus(bool on);
    void setError(std::optional<QString> error);

    std::shared_ptr<LoginItem> m_item;
    bool m_opensAtLogin = false;
    std::optional<QString> m_error;
};
