#include "batchui/BatchStation.h"

#include "link/QtSerialLink.h"
#include "sim/SimulatedLink.h"

namespace kv480 {

namespace {

/// A batch's simulated transmitter under its own name, so that the console, the rows and the
/// records tell the units apart.
class NamedSimulatedLink final : public SerialLink {
public:
    NamedSimulatedLink(const QString& name, const sim::TransmitterSetup& setup)
        : name_(name), inner_(setup) {
        connect(&inner_, &SerialLink::BytesReceived, this, &SerialLink::BytesReceived);
    }
    QString PortName() const override { return name_; }
    void SetPortName(const QString&) override {}
    void Open() override { inner_.Open(); }
    void Close() override { inner_.Close(); }
    bool IsOpen() const override { return inner_.IsOpen(); }
    void Write(const QByteArray& bytes) override { inner_.Write(bytes); }
    sim::SimulatedLink& Inner() { return inner_; }

private:
    QString name_;
    sim::SimulatedLink inner_;
};

const QString SimulatedPrefix = sim::SimulatedPortName + QLatin1Char(' ');

}  // namespace

QString BatchSimulatedPortName(int number) {
    return SimulatedPrefix + QString::number(number);
}

int BatchSimulatedPortNumber(const QString& port) {
    if (!port.startsWith(SimulatedPrefix))
        return 0;
    bool ok = false;
    const int number = port.mid(SimulatedPrefix.size()).toInt(&ok);
    return ok && number > 0 ? number : 0;
}

BatchStation::BatchStation(const QString& port, const Clock& clock, QChar separator) : port_(port) {
    if (const int number = BatchSimulatedPortNumber(port)) {
        sim::TransmitterSetup setup;
        // In the bath at room temperature from the start; each unit follows the bath half a
        // second slower than the one before and reads a little off, so the batch window
        // shows the slowest unit holding the point back. Its noise stays well inside the
        // stability limit of the default tolerance.
        setup.inputTemperature = 25.0;
        setup.startTemperature = 25.0;
        setup.inputSettlingSeconds = 0.5 + 0.5 * number;
        setup.noise = 0.02;
        setup.inputOffset = (number % 2 == 0 ? -0.1 : 0.1) * number;
        setup.seed = 480u + unsigned(number);
        auto link = std::make_unique<NamedSimulatedLink>(port, setup);
        simulated_ = &link->Inner();
        link_ = std::move(link);
    } else {
        auto link = std::make_unique<QtSerialLink>();
        link->SetPortName(port);
        link_ = std::move(link);
    }
    session_ = std::make_unique<TransmitterSession>(*link_, clock, Capacity, separator);
}

BatchStation::~BatchStation() {
    // The session first: it stops its timers while its link is still there.
    session_.reset();
}

}  // namespace kv480
