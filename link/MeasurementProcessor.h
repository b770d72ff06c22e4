#pragma once

#include <QByteArrayView>
#include <QChar>
#include <array>

#include "sampling/Clock.h"
#include "sampling/MeasurementView.h"
#include "sampling/TerminalState.h"

namespace kv480 {

/// What the terminal does with what the transmitter sends and with the samples it keeps:
/// the receive notification (`MainFormSerialPortAfterReceive`), the status-frame processing
/// (`ProcessPackage`) and the replay of the store (`ProcessSamples`). Works on the terminal
/// state and shows everything through a `MeasurementView`.
class MeasurementProcessor {
public:
    /// `ReceiveBuffer`: bytes of a longer notification beyond this are not looked at.
    static constexpr int ReceiveBufferSize = 32;

    MeasurementProcessor(TerminalState& state, MeasurementView& view, const Clock& clock,
                         QChar separator);

    /// One receive notification. Never raises: errors end up as red console lines.
    void Receive(QByteArrayView bytes);

    /// Shows every stored sample again and folds it into the statistics. Throws the error of
    /// the first sample that cannot be shown, after the samples before it were shown.
    void ProcessSamples();

    /// The bytes frames are recognised in; it keeps what earlier notifications left.
    const std::array<quint8, ReceiveBufferSize>& ReceiveBuffer() const { return buffer_; }

    /// Whether the next accepted reading becomes a sample. A reading that does not (the
    /// calibration assistant's live readings) still updates the readings and the panels;
    /// during timed sampling every reading is stored.
    void SetNextReadingStored(bool stored) { storeNext_ = stored; }

    QChar Separator() const { return separator_; }
    void SetSeparator(QChar separator) { separator_ = separator; }

private:
    void ProcessPackage();
    /// The configuration frame and reply steps for a notification of `count` bytes.
    void ProcessConfigAndReply(qsizetype count);
    void ShowOutputPanels(double count);
    void WriteSampleLines(quint32 n, double t);
    void ShowStatistics(quint32 n);
    /// The end of every accepted reading: the sample timer restarts unless sampling stopped.
    void RestartSampleTimer();
    QString Pic(double value, int intDigits, int decimals) const;

    TerminalState& state_;
    MeasurementView& view_;
    const Clock& clock_;
    QChar separator_;
    std::array<quint8, ReceiveBufferSize> buffer_{};
    bool storeNext_ = true;
};

/// The console line that refuses a sample because the store is full.
QString StoreFullText(quint32 capacity);
/// The console line that refuses to start timed sampling on a full store.
QString SamplingRefusedText(quint32 capacity);

}  // namespace kv480
