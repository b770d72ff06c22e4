#pragma once

#include <QDateTime>
#include <QFile>
#include <QIODevice>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>

#include "link/MeasurementProcessor.h"
#include "sampling/Clock.h"
#include "sampling/Error.h"
#include "sampling/MeasurementView.h"

namespace kv480::test {

/// The message of the `Error` that `work` throws, or "<no error>".
inline QString ErrorOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const Error& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

/// The bytes of a file, "<missing>" when it cannot be read.
inline QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

/// A pipe-like device: no size, read until it ends, at most `gulp` bytes a read.
class PipeDevice final : public QIODevice {
public:
    explicit PipeDevice(QByteArray data, qint64 gulp = std::numeric_limits<qint64>::max())
        : data_(std::move(data)), gulp_(gulp) {}
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* out, qint64 len) override {
        const qint64 n = std::min({len, data_.size() - at_, gulp_});
        std::memcpy(out, data_.constData() + at_, std::size_t(n));
        at_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 gulp_;
    qint64 at_ = 0;
};

/// The clock of the unit tests: 14:25:01 on 05/03/2024.
class FixedClock final : public Clock {
public:
    QDateTime Now() const override { return QDateTime(QDate(2024, 3, 5), QTime(14, 25, 1)); }
};

/// Records what the processing shows, in order, as the operator would read it.
class RecordingView final : public MeasurementView, public MeasurementEvents {
public:
    struct Line {
        QString text;
        TColor colour;
        bool operator==(const Line&) const = default;
    };
    struct Message {
        QString text;
        int buttons;
        int icon;
    };

    QList<Line> lines;
    QList<Message> messages;
    QString temperaturePanel = QStringLiteral("<temperatura>");
    QString signalPanel = QStringLiteral("<sinal>");
    QString levelPanel = QStringLiteral("<nível>");
    std::map<int, QString> statusPanels;
    QList<QPointF> points;
    int plotCalls = 0;
    /// "stop" and "start" of the sample timer, "parar" for the end of timed sampling.
    QStringList timer;
    int setterCalls = 0;

    bool logTicked = false;
    int curveItem = 0;
    /// Thrown from SetTemperaturePanel when set.
    QString throwOnTemperature;
    std::function<void(const Message&)> onMessage;

    QStringList Texts() const {
        QStringList out;
        for (const Line& l : lines)
            out << l.text;
        return out;
    }
    QString Status(int index) const {
        auto it = statusPanels.find(index);
        return it == statusPanels.end() ? QString() : it->second;
    }
    /// Nothing at all was shown or driven.
    bool Untouched() const {
        return lines.isEmpty() && messages.isEmpty() && setterCalls == 0 && plotCalls == 0 &&
               timer.isEmpty();
    }

    void WriteLog(const QString& text, TColor colour) override { lines.append({text, colour}); }
    int DisplayMessage(const QString& text, int buttons, int icon) override {
        messages.append({text, buttons, icon});
        if (onMessage)
            onMessage(messages.last());
        return 1;
    }
    void SetTemperaturePanel(const QString& text) override {
        ++setterCalls;
        if (!throwOnTemperature.isEmpty())
            throw Error(throwOnTemperature);
        temperaturePanel = text;
    }
    void SetOutputSignalPanel(const QString& text) override {
        ++setterCalls;
        signalPanel = text;
    }
    void SetOutputLevelPanel(const QString& text) override {
        ++setterCalls;
        levelPanel = text;
    }
    void SetStatusPanel(int index, const QString& text) override {
        ++setterCalls;
        statusPanels[index] = text;
    }
    bool LogSamplesTicked() const override { return logTicked; }
    int CurveItem() const override { return curveItem; }
    void PlotPoint(double x, double y) override {
        ++plotCalls;
        points.append(QPointF(x, y));
    }
    void PlotPoints(const QVector<double>& x, const QVector<double>& y) override {
        ++plotCalls;
        for (qsizetype i = 0; i < x.size(); ++i)
            points.append(QPointF(x[i], y[i]));
    }
    void StopSampleTimer() override { timer << QStringLiteral("stop"); }
    void StartSampleTimer() override { timer << QStringLiteral("start"); }
    void StopSampling() override { timer << QStringLiteral("parar"); }

    /// Readings told as accepted: (temperature, output count).
    QList<std::pair<double, quint32>> readings;
    int configurations = 0;
    /// Reply codes told, with the number of message boxes shown before each.
    QList<std::pair<quint8, qsizetype>> replies;
    void ReadingAccepted(double temperature, quint32 outputCount) override {
        readings.append({temperature, outputCount});
    }
    void ConfigurationAccepted() override { ++configurations; }
    void ReplyArrived(quint8 code) override { replies.append({code, messages.size()}); }
};

}  // namespace kv480::test
