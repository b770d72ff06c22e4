#pragma once

#include <QString>
#include <QVector>

#include "sampling/ConsoleColour.h"

namespace kv480 {

/// What the processing of received frames and the replay of stored samples show: the main
/// window in the terminal, a recorder in tests, a text writer in a command-line tool. What
/// they drive (timers, listeners) is the transmitter session's. Nothing here raises, except
/// where a method says so.
class MeasurementView {
public:
    virtual ~MeasurementView() = default;

    /// A console line in `colour` (clBlack, clRed, clBlue).
    virtual void WriteLog(const QString& text, TColor colour) = 0;
    /// A message box; returns the button pressed.
    virtual int DisplayMessage(const QString& text, int buttons, int icon) = 0;

    virtual void SetTemperaturePanel(const QString& text) = 0;
    virtual void SetOutputSignalPanel(const QString& text) = 0;
    virtual void SetOutputLevelPanel(const QString& text) = 0;
    /// Status bar panel 0 to 12 (1 sensor, 3 sample count, 5 minimum, 7 average, 9 maximum).
    virtual void SetStatusPanel(int index, const QString& text) = 0;

    /// "Amostras no console" is ticked.
    virtual bool LogSamplesTicked() const = 0;
    /// The selected curve: 0 temperature, 1 output signal, 2 output level, -1 none.
    virtual int CurveItem() const = 0;
    /// Appends points to the trend curve; x is the sample index, y already at chart precision.
    virtual void PlotPoint(double x, double y) = 0;
    virtual void PlotPoints(const QVector<double>& x, const QVector<double>& y) = 0;

    /// A long walk tells how far it got, so a progress dialog can move.
    virtual void Progress(quint64 done, quint64 total) {}
};

}  // namespace kv480
