/*
 * Gives the benchmarks their shared fixtures: a sample count read once from the environment, a
 * store filled with a fixed wave and one stamp per second, status frames, a per-process temporary
 * folder with a sample log written on first request, memory figures read from the Linux proc
 * files, and a main that runs Google Benchmark under an offscreen QApplication. Set-ups handed to
 * KeepForRun sit in a process-wide list that RunBenchmarks empties after the benchmarks and before
 * its QApplication is destroyed.
 */
#include "support/BenchSupport.h"

#include <malloc.h>
#include <QApplication>
#include <QDate>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "files/SampleLogFile.h"
#include "link/Protocol.h"
#include "sampling/NumberPicture.h"

namespace kv480::bench {

quint32 Samples() {
    // Read once per process; an unset or non-numeric variable, zero, or a value above
    // SampleCapacity all fall back to SampleCapacity.
    static const quint32 samples = [] {
        bool ok = false;
        const uint n = qEnvironmentVariableIntValue("KV480_BENCH_SAMPLES", &ok);
        return ok && n > 0 && n <= SampleCapacity ? quint32(n) : SampleCapacity;
    }();
    return samples;
}

qint64 LongConsoleLines() {
    return 5 * qint64(Samples());
}

namespace {

// Writes v as two ASCII digits with no terminator; v must be 0 to 99, which is why the year goes
// in as its two halves.
void Two(char* out, int v) {
    out[0] = char('0' + v / 10);
    out[1] = char('0' + v % 10);
}

}  // namespace

void FillStore(TerminalState& s, quint32 n) {
    s.ResetSampleStore();
    s.SensorType = 1;
    s.OutputType = 0;
    s.OutputMinCount = 819;
    s.OutputMaxCount = 4095;
    s.RangeZero = 0;
    s.RangeSpan = 400;
    SampleStore& store = s.Store;
    const QDate firstDay(2024, 3, 5);
    // -1 matches no day, so the date text is built on the first sample and then rebuilt only when
    // the day changes.
    qint64 shownDay = -1;
    char date[10];
    for (quint32 i = 0; i < n; ++i) {
        // For i = 0 this is round(150000) / 1000 = 150.000, and the output below becomes floor(819
        // + 150 / 400 * 3276) = floor(2047.5) = 2047.
        const double t = std::round(150000.0 + 100000.0 * std::sin(i * 1e-3) + (i % 7) * 10) / 1000;
        store.SampleTemperatures()[i] = t;
        store.SampleOutputs()[i] = std::floor(819 + t / 400 * (4095 - 819));
        // Sample i is stamped i seconds after 14:00:00 of firstDay, so i = 36000 reaches second
        // 86400 and moves to the next day.
        const qint64 second = 14 * 3600 + qint64(i);
        if (second / 86400 != shownDay) {
            shownDay = second / 86400;
            const QDate d = firstDay.addDays(shownDay);
            Two(date, d.day());
            date[2] = '/';
            Two(date + 3, d.month());
            date[5] = '/';
            Two(date + 6, d.year() / 100);
            Two(date + 8, d.year() % 100);
        }
        const int inDay = int(second % 86400);
        // Each stamp is the time, a space, then the ten date bytes: 19 bytes per sample.
        char* stamp = store.StampBytes(i);
        Two(stamp, inDay / 3600);
        stamp[2] = ':';
        Two(stamp + 3, inDay / 60 % 60);
        stamp[5] = ':';
        Two(stamp + 6, inDay % 60);
        stamp[8] = ' ';
        std::memcpy(stamp + 9, date, sizeof date);
        s.UpdateStatisticsFromSample(i);
    }
    s.SampleCount = n;
}

QList<QByteArray> StatusFrames() {
    QList<QByteArray> frames;
    for (int k = 0; k < 64; ++k) {
        frames << EncodeStatusFrame(
            {25500 + 37 * k, 30000 + k, quint32(2048000 + 1000 * k), 819, 4095, 0, 400, 1, 0});
    }
    return frames;
}

QString TempFolder() {
    static QTemporaryDir dir;
    return dir.path();
}

QString TempPath(const char* name) {
    return TempFolder() + QLatin1Char('/') + QLatin1String(name);
}

QString FullSampleLog() {
    // Built on first call only; the heap state is freed as soon as the log is saved.
    static const QString path = [] {
        const QString p = TempPath("full.kvs");
        const auto state = std::make_unique<TerminalState>(Samples());
        FillStore(*state, Samples());
        SaveSampleLog(p, *state);
        return p;
    }();
    return path;
}

// Takes the first number after the field name and multiplies it by 1024: a line "VmRSS:   2048 kB"
// gives 2097152. Returns 0 when the file cannot be opened or no line starts with the field.
qint64 StatusBytes(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const qsizetype fieldLength = qsizetype(std::strlen(field));
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(fieldLength).trimmed().split(' ').front().toLongLong() * 1024;
    }
    return 0;
}

void ResetPeakMemory() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

void TrimHeap() {
    malloc_trim(0);
}

namespace {
std::vector<std::shared_ptr<void>> Kept;
}

void KeepForRun(std::shared_ptr<void> object) {
    Kept.push_back(std::move(object));
}

int RunBenchmarks(int argc, char** argv, const std::function<void()>& registerAll) {
    // A QT_QPA_PLATFORM the caller set is left as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    KeepCNumbersWithAPoint();
    benchmark::Initialize(&argc, argv);
    // Unknown flags end the run with 1 before anything is registered.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Freed newest first while app still exists, so nothing kept outlives the QApplication.
    while (!Kept.empty())
        Kept.pop_back();
    return 0;
}

}  // namespace kv480::bench
