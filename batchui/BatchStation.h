#pragma once

#include <QString>
#include <memory>

#include "link/SerialLink.h"
#include "sampling/Clock.h"
#include "session/TransmitterSession.h"

namespace kv480 {

namespace sim {
class SimulatedLink;
}

/// The name of the batch's `number`th simulated transmitter ("SIMULADOR 1"): each is a
/// transmitter of its own, apart from the main window's simulated one.
QString BatchSimulatedPortName(int number);
/// The number of a batch simulated port name; 0 for any other name.
int BatchSimulatedPortNumber(const QString& port);

/// One instrument of a batch: its port, the link on it and a transmitter session of its own.
/// A simulated one also has its bench (input and meter).
class BatchStation {
public:
    /// On `port`: a batch simulated name gets a simulated transmitter of its own (a little
    /// slower and off from the one before it, as real units in one bath are), anything else
    /// the system's serial port of that name. Nothing is opened yet.
    BatchStation(const QString& port, const Clock& clock, QChar separator);
    ~BatchStation();
    BatchStation(const BatchStation&) = delete;
    BatchStation& operator=(const BatchStation&) = delete;

    const QString& Port() const { return port_; }
    TransmitterSession& Session() { return *session_; }
    SerialLink& Link() { return *link_; }
    /// The simulated transmitter's bench; none on a real port.
    sim::SimulatedLink* Simulated() const { return simulated_; }

    /// Samples each station's store holds: a batch keeps only what its points need.
    static constexpr quint32 Capacity = 4096;

private:
    QString port_;
    std::unique_ptr<SerialLink> link_;
    sim::SimulatedLink* simulated_ = nullptr;
    std::unique_ptr<TransmitterSession> session_;
};

}  // namespace kv480
