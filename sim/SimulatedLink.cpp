/*
 * Puts the simulated transmitter session behind the SerialLink interface. Writes reach the session
 * and its replies surface as BytesReceived only while the port is open. Opening and closing both
 * reset the session, so no queued reply or partial frame outlives a connection.
 */
#include "sim/SimulatedLink.h"

namespace kv480::sim {

SimulatedLink::SimulatedLink(const TransmitterSetup& setup, QObject* parent)
    : SerialLink(parent), session_(setup) {
    connect(&session_, &TransmitterSession::Send, this, [this](const QByteArray& bytes) {
        if (open_)
            emit BytesReceived(bytes);
    });
    connect(&session_, &TransmitterSession::Unplugged, this, &SimulatedLink::Unplug);
}

void SimulatedLink::Open() {
    if (open_)
        return;
    session_.Reset();
    open_ = true;
}

void SimulatedLink::Close() {
    open_ = false;
    session_.Reset();
}

void SimulatedLink::Write(const QByteArray& bytes) {
    if (open_)
        session_.Receive(bytes);
}

void SimulatedLink::Unplug() {
    Close();
}

}  // namespace kv480::sim
