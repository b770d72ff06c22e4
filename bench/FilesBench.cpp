// The file work at a full store of 1,000,000 samples, each next to a baseline measured in the
// same run: what the disk and the libraries cost without our code around them.
//
// Targets: load with its replay under 1 s, save under 0.3 s, CSV under 0.5 s, workbook under
// 8 s with its peak memory (counter peak_MB: resident memory above the start of the run)
// under 100 MB.
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <malloc.h>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

#include "files/CsvExport.h"
#include "files/SampleLogFile.h"
#include "files/WorkbookExport.h"
#include "sampling/NumberPicture.h"
#include "support/Fakes.h"

using namespace kv480;

namespace {

constexpr quint32 Samples = SampleCapacity;

const TerminalState& FullStore() {
    static const std::unique_ptr<TerminalState> state = [] {
        auto s = std::make_unique<TerminalState>(Samples);
        s->OutputType = 0;
        s->OutputMaxCount = 4000;
        s->SensorType = 1;
        const QDateTime start(QDate(2024, 3, 5), QTime(14, 0, 0));
        for (quint32 i = 0; i < Samples; ++i) {
            s->Store.SampleTemperatures()[i] =
                std::round(250000 + 20000 * std::sin(i * 1e-3)) / 1000;
            s->Store.SampleOutputs()[i] = double(800 + i % 3200);
            s->Store.SetSampleStamp(i, start.addSecs(i));
        }
        s->SampleCount = Samples;
        return s;
    }();
    return *state;
}

QTemporaryDir& Folder() {
    static QTemporaryDir dir;
    return dir;
}

QString PathOf(const char* name) {
    return Folder().filePath(QString::fromLatin1(name));
}

// Resident memory now and at its peak since the last reset, in bytes (Linux).
qint64 StatusBytes(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)))
                       .trimmed()
                       .split(' ')
                       .front()
                       .toLongLong() *
                   1024;
    }
    return 0;
}

void ResetPeakMemory() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Runs `work` and reports how far resident memory rose above where it stood. Freed heap is
// handed back first, so that the work cannot hide in pages an earlier benchmark left.
template <class Work>
void MeasurePeak(benchmark::State& state, Work&& work) {
    malloc_trim(0);
    const qint64 before = StatusBytes("VmRSS:");
    ResetPeakMemory();
    work();
    const qint64 peak = StatusBytes("VmHWM:");
    state.counters["peak_MB"] = double(std::max<qint64>(peak - before, 0)) / (1 << 20);
}

void WriteWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        qFatal("cannot write %s", qPrintable(path));
}

void SaveSampleLogFile(benchmark::State& state) {
    const TerminalState& s = FullStore();
    for (auto _ : state)
        SaveSampleLog(PathOf("save.kvs"), s);
    state.SetBytesProcessed(state.iterations() * SampleLogSize(Samples));
}

void SaveBaselineOneWrite(benchmark::State& state) {
    const QByteArray bytes(SampleLogSize(Samples), 'x');
    for (auto _ : state)
        WriteWhole(PathOf("baseline.kvs"), bytes);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void EnsureSavedLog() {
    if (!QFile::exists(PathOf("load.kvs")))
        SaveSampleLog(PathOf("load.kvs"), FullStore());
}

void LoadSampleLogFile(benchmark::State& state) {
    EnsureSavedLog();
    TerminalState target(Samples);
    for (auto _ : state) {
        SampleLogRead read = LoadSampleLog(PathOf("load.kvs"), Samples);
        if (read.status != SampleLogRead::Ok)
            qFatal("load refused");
        ApplySampleLog(read.log, target);
    }
    state.SetBytesProcessed(state.iterations() * SampleLogSize(Samples));
}

void LoadBaselineReadBytes(benchmark::State& state) {
    EnsureSavedLog();
    for (auto _ : state) {
        QFile f(PathOf("load.kvs"));
        if (!f.open(QIODevice::ReadOnly))
            qFatal("cannot read");
        benchmark::DoNotOptimize(f.readAll());
    }
    state.SetBytesProcessed(state.iterations() * SampleLogSize(Samples));
}

// The operator's command: open dialog, read, check, apply, replay, console and box.
void LoadAndReplayCommand(benchmark::State& state) {
    EnsureSavedLog();
    test::MainFormFixture f;
    TMainForm& form = f.Create(Samples);
    for (auto _ : state) {
        f.prompter.fileNames.push_back(PathOf("load.kvs"));
        form.LoadData();
    }
    if (form.State().SampleCount != Samples)
        qFatal("load failed");
}

void ExportCsvFile(benchmark::State& state) {
    const TerminalState& s = FullStore();
    for (auto _ : state)
        ExportSamplesCsv(PathOf("export.csv"), s, ',');
    state.SetItemsProcessed(state.iterations() * Samples);
}

void CsvBaselineWritePreformatted(benchmark::State& state) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteSamplesCsv(buffer, FullStore(), ',');
    const QByteArray bytes = buffer.data();
    for (auto _ : state)
        WriteWhole(PathOf("baseline.csv"), bytes);
    state.SetItemsProcessed(state.iterations() * Samples);
}

void ExportWorkbookFile(benchmark::State& state) {
    const TerminalState& s = FullStore();
    for (auto _ : state) {
        QFile::remove(PathOf("export.xlsx"));
        MeasurePeak(state, [&] { ExportSamplesWorkbook(PathOf("export.xlsx"), s); });
    }
    state.SetItemsProcessed(state.iterations() * Samples);
}

// The same cells with nothing of ours: a constant-memory loop of the library alone.
void WorkbookBaselinePlainLibrary(benchmark::State& state) {
    const TerminalState& s = FullStore();
    const QByteArray path = QFile::encodeName(PathOf("baseline.xlsx"));
    for (auto _ : state) {
        MeasurePeak(state, [&] {
            lxw_workbook_options options{};
            options.constant_memory = LXW_TRUE;
            lxw_workbook* wb = workbook_new_opt(path.constData(), &options);
            lxw_worksheet* ws = workbook_add_worksheet(wb, "Amostras");
            lxw_format* date = workbook_add_format(wb);
            format_set_num_format(date, "dd/mm/yyyy");
            lxw_format* time = workbook_add_format(wb);
            format_set_num_format(time, "hh:mm:ss");
            worksheet_set_column_pixels(ws, 0, 3, 100, nullptr);
            worksheet_write_string(ws, 0, 0, "Amostra N\u00BA", nullptr);
            worksheet_write_string(ws, 0, 1, "Data", nullptr);
            worksheet_write_string(ws, 0, 2, "Hora", nullptr);
            worksheet_write_string(ws, 0, 3, "Temperatura [\u00BAC]", nullptr);
            for (quint32 i = 0; i < Samples; ++i) {
                worksheet_write_number(ws, i + 1, 0, i + 1.0, nullptr);
                worksheet_write_number(ws, i + 1, 1, 45356.0 + i / 86400, date);
                worksheet_write_number(ws, i + 1, 2, (i % 86400) / 86400.0, time);
                worksheet_write_number(ws, i + 1, 3, s.Store.SampleTemperatures()[i], nullptr);
            }
            if (workbook_close(wb) != LXW_NO_ERROR)
                qFatal("baseline workbook failed");
        });
    }
    state.SetItemsProcessed(state.iterations() * Samples);
}

}  // namespace

BENCHMARK(SaveSampleLogFile)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveBaselineOneWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadSampleLogFile)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadBaselineReadBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadAndReplayCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(ExportCsvFile)->Unit(benchmark::kMillisecond);
BENCHMARK(CsvBaselineWritePreformatted)->Unit(benchmark::kMillisecond);
BENCHMARK(ExportWorkbookFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(WorkbookBaselinePlainLibrary)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
