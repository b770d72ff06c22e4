#pragma once

#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>

#include "sampling/Clock.h"
#include "sampling/Error.h"
#include "sampling/MeasurementView.h"

namespace kv480::test {

/// The clock of the unit tests: 14:25:01 on 05/03/2024.
class FixedClock final : public Clock {
public:
    QDateTime Now() const override { return QDateTime(QDate(2024, 3, 5), QTime(14, 25, 1)); }
};

/// Records what the processing shows, in order, as the operator would read it.
class RecordingView final : public MeasurementView {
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
};

}  // namespace kv480::test
