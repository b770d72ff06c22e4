// Several kv480-sim programs in one simulated bath, each on its own pseudo-terminal with its
// own settling lag, input error and output error: the readings on the wire follow each
// unit's own exponential, and each settles on its own value.

#include <QElapsedTimer>
#include <QtTest>
#include <cmath>
#include <memory>

#include "link/Protocol.h"
#include "link/QtSerialLink.h"
#include "support/SimulatorProcess.h"

using namespace kv480;
using namespace kv480::test;

namespace {

/// One reading asked for on the port: when the request left, and what came back.
struct Reading {
    double atSeconds = 0.0;
    StatusFrame frame;
};

/// A port to a simulator that asks for readings and decodes the answers.
class Reader {
public:
    explicit Reader(const QString& path) {
        link_.SetPortName(path);
        QObject::connect(&link_, &SerialLink::BytesReceived,
                         [this](const QByteArray& b) { bytes_ += b; });
    }
    void Open() { link_.Open(); }
    void Ask() {
        bytes_.clear();
        link_.Write(QByteArray(1, char(ReadSampleCommand)));
    }
    /// The status frame in once the whole of it has come.
    std::optional<StatusFrame> Answer() const {
        const auto* b = reinterpret_cast<const quint8*>(bytes_.constData());
        if (bytes_.size() < StatusFrameLength || !IsStatusFrame(b) ||
            !ChecksumOk(b, StatusFrameLength))
            return std::nullopt;
        return DecodeStatus(b);
    }

private:
    QtSerialLink link_;
    QByteArray bytes_;
};

/// The time constant that the readings follow towards `target`: the slope of
/// ln(target − reading) against time, from the readings still more than `above` away.
std::optional<double> FittedTimeConstant(const QList<Reading>& readings, double target,
                                         double above) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Reading& r : readings) {
        const double gap = target - r.frame.SensorMilli / 1000.0;
        if (gap <= above)
            continue;
        const double y = std::log(gap);
        n += 1;
        sx += r.atSeconds;
        sy += y;
        sxx += r.atSeconds * r.atSeconds;
        sxy += r.atSeconds * y;
    }
    if (n < 5)
        return std::nullopt;
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -1.0 / slope;
}

}  // namespace

class SimulatorBathE2ETest : public QObject {
    Q_OBJECT

private slots:
    void eachSimulatorFollowsTheBathWithItsOwnLagAndErrors() {
        struct Unit {
            double tau;
            double inputOffset;
            double outputOffset;  // % of span
            double gainError;     // %
            QString meterAtEnd;   // the loop at 125 °C plus the unit's error, settled
        };
        // 4 + 16 × (125 + offset) / 400 mA, through each output stage's own error.
        const QList<Unit> units{{0.25, 0.5, 0.0, 0.0, "9.0178 mA"},
                                {0.5, -0.8, 0.5, 0.0, "9.0458 mA"},
                                {0.9, 0.0, 0.0, -1.0, "8.9078 mA"}};
        std::vector<std::unique_ptr<Simulator>> sims;
        std::vector<std::unique_ptr<Reader>> readers;
        for (const Unit& u : units) {
            sims.push_back(std::make_unique<Simulator>());
            QVERIFY(sims.back()->Start(
                {"--noise", "0", "--input", "25", "--start", "25", "--reply-delay", "0",
                 "--input-settling", QString::number(u.tau), "--input-offset",
                 QString::number(u.inputOffset), "--output-offset", QString::number(u.outputOffset),
                 "--output-gain-error", QString::number(u.gainError)}));
            readers.push_back(std::make_unique<Reader>(sims.back()->path));
            readers.back()->Open();
        }

        // The bath goes to 125 °C for all of them at once.
        QElapsedTimer clock;
        clock.start();
        for (auto& s : sims)
            QCOMPARE(s->Command(QStringLiteral("temp 125")), QStringLiteral("ok"));

        QList<QList<Reading>> readings(qsizetype(units.size()));
        while (clock.elapsed() < 13'000) {
            const double asked = double(clock.elapsed()) / 1000.0;
            for (auto& r : readers)
                r->Ask();
            QElapsedTimer waited;
            waited.start();
            QList<std::optional<StatusFrame>> answers(qsizetype(units.size()));
            while (waited.elapsed() < 1'000) {
                bool all = true;
                for (std::size_t i = 0; i < readers.size(); ++i)
                    all = (answers[qsizetype(i)] = readers[i]->Answer()).has_value() && all;
                if (all)
                    break;
                QTest::qWait(2);
            }
            for (qsizetype i = 0; i < answers.size(); ++i) {
                if (answers[i])
                    readings[i].append({asked, *answers[i]});
            }
            QTest::qWait(60);
        }

        for (qsizetype i = 0; i < units.size(); ++i) {
            const Unit& u = units[i];
            const double target = 125.0 + u.inputOffset;
            QVERIFY2(readings[i].size() > 50, qPrintable(QString::number(readings[i].size())));
            const std::optional<double> tau = FittedTimeConstant(readings[i], target, 0.5);
            QVERIFY2(tau, qPrintable(QString::number(u.tau)));
            QVERIFY2(std::abs(*tau / u.tau - 1.0) < 0.15,
                     qPrintable(QStringLiteral("constante %1 s, lida %2 s").arg(u.tau).arg(*tau)));
            // Settled (over fourteen time constants) on its own value, on the wire and in the
            // loop.
            QCOMPARE(readings[i].last().frame.SensorMilli, qint32(std::lround(target * 1000)));
            QCOMPARE(sims[std::size_t(i)]->Command(QStringLiteral("meter?")), u.meterAtEnd);
        }
    }
};

QTEST_MAIN(SimulatorBathE2ETest)
#include "SimulatorBathE2ETest.moc"
