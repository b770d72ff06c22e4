#pragma once

#include "link/SerialLink.h"
#include "sim/TransmitterSession.h"

namespace kv480::sim {

/// The port name that selects the built-in simulated transmitter.
inline const QString SimulatedPortName = QStringLiteral("SIMULADOR");
/// How the port list describes it.
inline const QString SimulatedPortDescription = QStringLiteral("Transmissor KV-480 simulado");

/// A serial port with the simulated transmitter at its far end: no hardware, no set-up.
/// Answers come later, on timers, as from a real line.
class SimulatedLink final : public SerialLink {
    Q_OBJECT
public:
    explicit SimulatedLink(const TransmitterSetup& setup = {}, QObject* parent = nullptr);

    QString PortName() const override { return SimulatedPortName; }
    /// There is one simulated port; other names are not its to take.
    void SetPortName(const QString&) override {}
    void Open() override;
    void Close() override;
    bool IsOpen() const override { return open_; }
    void Write(const QByteArray& bytes) override;

    TransmitterSession& Session() { return session_; }
    /// The simulated calibrator at the transmitter's input, °C.
    void ApplyInputTemperature(double celsius) {
        session_.Model().SetInputTemperature(celsius, session_.NowMs());
    }
    /// What a multimeter in the simulated output loop reads now, and in which unit.
    double MeterReading() { return session_.Model().LoopOutput(session_.NowMs()); }
    QString MeterUnit() { return session_.Model().LoopUnit(session_.NowMs()); }
    /// The simulated adapter is pulled out: the port closes by itself.
    void Unplug();

private:
    TransmitterSession session_;
    bool open_ = false;
};

}  // namespace kv480::sim
