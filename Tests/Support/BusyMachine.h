#pragma once

// While it exists, the machine is busy with other work: one process per processor this process
// may use spins without a pause. They are stopped by process id when it goes.

#include <QProcess>
#include <memory>
#include <vector>

class BusyMachine
{
public:
    BusyMachine();
    ~BusyMachine();
    BusyMachine(const BusyMachine &) = delete;
    BusyMachine &operator=(const BusyMachine &) = delete;

    // How many spin (all of them started).
    int spinning() const;

private:
    std::vector<std::unique_ptr<QProcess>> m_spinners;
};
