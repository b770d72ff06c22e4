#pragma once

#include <QByteArray>
#include <QList>
#include <functional>
#include <map>

#include "link/QtSerialLink.h"
#include "sampling/Clock.h"
#include "sampling/MeasurementView.h"
#include "session/TransmitterSession.h"

namespace kv480::ctl {

/// What the frame processing shows, kept for the command to print. Console lines other than
/// the blue sample details are messages for the operator and go to standard error at once.
class ToolView final : public MeasurementView {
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
};

/// The transmitter on a real port for a command: a transmitter session of `capacity`
/// samples, its console lines and panels in a `ToolView`.
class ToolTransmitter {
public:
    ToolTransmitter(const QString& port, quint32 capacity, QChar separator);

    /// Opens the port and nothing more: a command asks the transmitter only what it needs.
    /// A `Failure` with `ExitPortFailed` when it cannot be opened.
    void Open();

    TransmitterSession& Session() { return session_; }
    TerminalState& State() { return session_.State(); }
    ToolView& View() { return view_; }

private:
    SystemClock clock_;
    QtSerialLink link_;
    ToolView view_;
    TransmitterSession session_;
};

/// Quiet time after the last byte that ends an exchange.
inline constexpr int SettleMs = 100;
/// How often a lost port is looked for.
inline constexpr int WatchdogMs = 250;

/// Sends `bytes` through the session's queue, pausing `pauseAfterEachByteMs` (plus the
/// line's margin) after every byte, the last one too, and returns once the last pause is
/// over; received bytes go on being processed meanwhile.
void SendAndWait(TransmitterSession& session, const QByteArray& bytes, int pauseAfterEachByteMs);

/// How one exchange ended.
struct Reply {
    bool answered = false;  ///< a batch the caller waited for was processed
    bool garbled = false;   ///< frame bytes came that formed no valid frame
    bool lost = false;      ///< the port went away
    bool timedOut = false;  ///< nothing of the above within the time
};
/// Sends `bytes` and processes what comes back until a batch satisfies `isAnswer` (asked
/// after the batch was processed) and the line has then been quiet for `SettleMs`, so a
/// fault reply right behind an answer is seen too; or until garbled bytes went quiet, the
/// port is lost, or `timeoutMs` after the last byte was sent.
Reply Exchange(TransmitterSession& session, const QByteArray& bytes, int pauseAfterEachByteMs,
               const std::function<bool(const QByteArray& batch)>& isAnswer, int timeoutMs);

/// A batch that is a status frame by its markers (it may be damaged).
bool IsStatusBatch(const QByteArray& batch);
/// A status batch whose checksum matches and whose fields are possible.
bool IsGoodStatusBatch(const QByteArray& batch);
/// A batch that is a configuration frame with the right checksum and possible fields.
bool IsConfigBatch(const QByteArray& batch);
/// The reply code a batch carries, 0 when none.
quint8 ReplyCodeOf(const QByteArray& batch);

}  // namespace kv480::ctl
