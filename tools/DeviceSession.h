#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>
#include <map>

#include "link/FrameReceiver.h"
#include "link/MeasurementProcessor.h"
#include "link/QtSerialLink.h"
#include "sampling/Clock.h"
#include "sampling/MeasurementView.h"
#include "sampling/TerminalState.h"

namespace kv480::ctl {

/// What the frame processing shows, kept for the command to print. Console lines other than
/// the blue sample details are messages for the operator and go to standard error at once.
class ToolView final : public MeasurementView, public MeasurementEvents {
public:
    struct Line {
        QString text;
        TColor colour;
    };

    QList<Line> lines;
    QString temperaturePanel;
    QString signalPanel;
    QString levelPanel;
    std::map<int, QString> statusPanels;
    bool logSamples = false;
    std::function<void()> stopTimer;
    std::function<void()> startTimer;
    std::function<void()> stopSampling;
    std::function<void(quint32 index)> sampleStored;

    /// Red lines written since line `from`.
    bool RedSince(qsizetype from) const;

    void WriteLog(const QString& text, TColor colour) override;
    // The processing's boxes repeat a console line that was already written.
    int DisplayMessage(const QString&, int, int) override { return 0; }
    void SetTemperaturePanel(const QString& text) override { temperaturePanel = text; }
    void SetOutputSignalPanel(const QString& text) override { signalPanel = text; }
    void SetOutputLevelPanel(const QString& text) override { levelPanel = text; }
    void SetStatusPanel(int index, const QString& text) override { statusPanels[index] = text; }
    bool LogSamplesTicked() const override { return logSamples; }
    int CurveItem() const override { return -1; }
    void PlotPoint(double, double) override {}
    void PlotPoints(const QVector<double>&, const QVector<double>&) override {}
    void StopSampleTimer() override;
    void StartSampleTimer() override;
    void StopSampling() override;
    void SampleStored(quint32 index) override {
        if (sampleStored)
            sampleStored(index);
    }
};

/// The transmitter on a real port, with the terminal's own reception and processing: the
/// frame receiver cuts the reads into notifications and the measurement processor acts on
/// them, on a terminal state of `capacity` samples.
class DeviceSession : public QObject {
    Q_OBJECT
public:
    DeviceSession(const QString& port, quint32 capacity, QChar separator);

    /// Opens the port; a `Failure` with `ExitPortFailed` when it cannot be opened.
    void Open();

    TerminalState& State() { return state_; }
    ToolView& View() { return view_; }
    SerialLink& Link() { return link_; }
    MeasurementProcessor& Processor() { return processor_; }

    /// Writes `bytes`, pausing `pauseAfterEachByteMs` (plus the line's margin) after every
    /// byte, the last one too, while received bytes go on being processed.
    void Send(const QByteArray& bytes, int pauseAfterEachByteMs = 0);

    /// How one exchange ended.
    struct Reply {
        bool answered = false;  ///< a batch the caller waited for was processed
        bool garbled = false;   ///< frame bytes came that formed no valid frame
        bool lost = false;      ///< the port went away
        bool timedOut = false;  ///< nothing of the above within the time
    };
    /// Sends `bytes` and processes what comes back until a batch satisfies `isAnswer` (asked
    /// after the batch was processed) and the line has then been quiet for `SettleMs`, so a
    /// fault reply right behind an answer is seen too; or until garbled bytes went quiet,
    /// the port is lost, or `timeoutMs` after the last byte was sent.
    Reply Exchange(const QByteArray& bytes, int pauseAfterEachByteMs,
                   const std::function<bool(const QByteArray& batch)>& isAnswer, int timeoutMs);

    /// Called with every read from the port, and with every batch after it was processed.
    std::function<void(const QByteArray& bytes)> onRead;
    std::function<void(const QByteArray& batch)> onBatch;

    /// Quiet time after the last byte that ends an exchange.
    static constexpr int SettleMs = 100;
    /// How often a lost port is looked for.
    static constexpr int WatchdogMs = 250;

private:
    SystemClock clock_;
    QtSerialLink link_;
    FrameReceiver receiver_;
    TerminalState state_;
    ToolView view_;
    MeasurementProcessor processor_;
};

/// A batch that is a status frame by its markers (it may be damaged).
bool IsStatusBatch(const QByteArray& batch);
/// A status batch whose checksum matches and whose fields are possible.
bool IsGoodStatusBatch(const QByteArray& batch);
/// A batch that is a configuration frame with the right checksum and possible fields.
bool IsConfigBatch(const QByteArray& batch);
/// The reply code a batch carries, 0 when none.
quint8 ReplyCodeOf(const QByteArray& batch);

}  // namespace kv480::ctl
