#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QDateTime>
#include <array>
#include <vector>

#include "sampling/Clock.h"
#include "sampling/MeasurementView.h"
#include "sampling/TerminalState.h"

namespace kv480 {

/// What the processing drives besides what it shows: the sample timer and timed sampling,
/// and the listeners of readings, configurations, replies and stored samples. The
/// transmitter session in the programs, recorders in tests; each does nothing by default.
class MeasurementEvents {
public:
    virtual ~MeasurementEvents() = default;

    virtual void StopSampleTimer() {}
    /// Starts the sample timer with its full interval (a timer never given one stays still).
    virtual void StartSampleTimer() {}
    /// Ends timed sampling as the operator's "Parar" does.
    virtual void StopSampling() {}
    /// Sample `index` was just stored in the store (the journal keeps a copy on disk).
    virtual void SampleStored(quint32 index) {}
    /// A reading was accepted, whether it became a sample or not (the calibration
    /// assistant follows them).
    virtual void ReadingAccepted(double temperature, quint32 outputCount) {}
    /// A configuration frame was accepted.
    virtual void ConfigurationAccepted() {}
    /// A reply code came in; told before the reply's own console line and message box.
    virtual void ReplyArrived(quint8 code) {}
};

/// What the terminal does with what the transmitter sends and with the samples it keeps:
/// the receive notification (`MainFormSerialPortAfterReceive`), the status-frame processing
/// (`ProcessPackage`) and the replay of the store (`ProcessSamples`). Works on the terminal
/// state, shows everything through a `MeasurementView` and drives `MeasurementEvents`.
class MeasurementProcessor {
public:
    /// `ReceiveBuffer`: bytes of a longer notification beyond this are not looked at.
    static constexpr int ReceiveBufferSize = 32;

    MeasurementProcessor(TerminalState& state, MeasurementView& view, MeasurementEvents& events,
                         const Clock& clock, QChar separator);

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

    /// A confirmation (0xF3 programmed, 0xF9 output adjusted) is acted on only while a request
    /// it answers is outstanding: line noise forms one now and then, and a stray one would
    /// stop the sample timer behind a box. `requester` sent the request (a dialog, a command);
    /// the request stays outstanding until its confirmation comes, whatever waits ran out,
    /// or until the requester drops it. A fault reply counts at any time.
    void AwaitConfirmation(quint8 code, const void* requester);
    /// The requester is gone (its dialog or page was left): its confirmations no longer count.
    void DropConfirmations(const void* requester);
    bool AwaitingConfirmation(quint8 code) const;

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
    /// An awaited confirmation: its black line and its box.
    void Confirmed(const QString& line, const QString& box);
    /// Whether a reply code is to be acted on; a stray confirmation is told (not too often).
    bool ReplyCounts(quint8 code);

    /// A stray confirmation is told once; more of the same kind within a minute are only
    /// counted, and the next line says how many there were.
    struct StrayLine {
        QDateTime told;
        int heldBack = 0;
    };

    TerminalState& state_;
    MeasurementView& view_;
    MeasurementEvents& events_;
    const Clock& clock_;
    QChar separator_;
    std::array<quint8, ReceiveBufferSize> buffer_{};
    bool storeNext_ = true;
    std::vector<std::pair<quint8, const void*>> awaited_;
    StrayLine strayProgrammed_;
    StrayLine strayAdjusted_;
};

/// How long a told stray confirmation keeps more of its kind off the console.
inline constexpr int StrayConfirmationQuietSeconds = 60;
/// The console line for a stray confirmation `code`; `heldBack` more of the same kind came
/// since the last such line without one of their own.
QString StrayConfirmationText(quint8 code, int heldBack);

/// The console line that refuses a sample because the store is full.
QString StoreFullText(quint32 capacity);
/// The console line that refuses to start timed sampling on a full store.
QString SamplingRefusedText(quint32 capacity);

}  // namespace kv480
