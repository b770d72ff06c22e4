// The file work at a full store, each next to a baseline measured in the same run: what the
// disk and the libraries cost without our code around them.
#include <xlsxwriter.h>

#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QSaveFile>
#include <memory>

#include "files/CsvExport.h"
#include "files/SampleJournal.h"
#include "files/SampleLogFile.h"
#include "files/WorkbookExport.h"
#include "support/BenchSupport.h"
#include "support/Fakes.h"

using namespace kv480;
using namespace kv480::bench;

namespace {

const TerminalState& FullStore() {
    static const std::unique_ptr<TerminalState> state = [] {
        auto s = std::make_unique<TerminalState>(Samples());
        FillStore(*s, Samples());
        return s;
    }();
    return *state;
}

// Runs `work` and reports how far resident memory rose above where it stood.
template <class Work>
void MeasurePeak(benchmark::State& st, Work&& work) {
    TrimHeap();
    const qint64 before = StatusBytes("VmRSS:");
    ResetPeakMemory();
    work();
    const qint64 peak = StatusBytes("VmHWM:");
    st.counters["peak_MB"] = double(std::max<qint64>(peak - before, 0)) / MiB;
}

void WriteWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        qFatal("cannot write %s", qPrintable(path));
}

void Save(benchmark::State& st) {
    const TerminalState& s = FullStore();
    for (auto _ : st)
        SaveSampleLog(TempPath("save.kvs"), s);
    st.SetBytesProcessed(st.iterations() * SampleLogSize(s.SampleCount));
}

// Baseline: the same number of bytes in one write, through the same safe file.
void SaveBaseline(benchmark::State& st) {
    const QByteArray bytes(SampleLogSize(FullStore().SampleCount), 'x');
    for (auto _ : st)
        WriteWhole(TempPath("baseline.kvs"), bytes);
    st.SetBytesProcessed(st.iterations() * bytes.size());
}

// Read, check and put into the store, without the replay.
void Load(benchmark::State& st) {
    const QString path = FullSampleLog();
    TerminalState target(Samples());
    for (auto _ : st) {
        SampleLogRead read = LoadSampleLog(path, Samples());
        if (read.status != SampleLogRead::Ok)
            st.SkipWithError("the load was refused");
        ApplySampleLog(read.log, target);
    }
    st.SetBytesProcessed(st.iterations() * SampleLogSize(Samples()));
}

// Baseline: reading the file's bytes.
void LoadBaseline(benchmark::State& st) {
    const QString path = FullSampleLog();
    for (auto _ : st) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(path));
        benchmark::DoNotOptimize(f.readAll());
    }
    st.SetBytesProcessed(st.iterations() * SampleLogSize(Samples()));
}

// The operator's command: the file chosen, read, checked, applied, copied into a new journal
// and replayed through panels, statistics and chart, the console lines and the closing box.
void LoadAndReplay(benchmark::State& st, bool console, bool journal = true) {
    const QString path = FullSampleLog();
    test::MainFormFixture f;
    MainFormServices services = f.Services(f.serial, Samples());
    services.journal = journal;
    f.form = std::make_unique<TMainForm>(services);
    TMainForm& form = *f.form;
    form.MainFormLogSampleCheckBox->setChecked(console);
    for (auto _ : st) {
        // Into an empty terminal, as after "Novo log": the load itself adds to the curve.
        st.PauseTiming();
        // One load as the operator makes it: the disk has kept the last one's journal.
        if (form.Journal())
            form.Journal()->Sync();
        form.State().ResetSampleStore();
        form.ClearCurve();
        f.prompter.fileNames.push_back(path);
        st.ResumeTiming();
        form.LoadData();
    }
    if (form.State().SampleCount != Samples())
        st.SkipWithError("the load failed");
    st.counters["console_lines"] = double(form.Console().RowCount());
}

// What the first live sample after a load costs: the whole store journaled in one go (the load
// itself keeps no copy while the store is the file).
void JournalCopy(benchmark::State& st) {
    const TerminalState& s = FullStore();
    for (auto _ : st) {
        auto journal =
            SampleJournal::CreateIn(TempFolder(), "copia", 1, QDateTime::currentDateTime(), s);
        journal->AppendRange(s, 0, s.SampleCount);
        st.PauseTiming();
        journal->Remove();
        journal.reset();
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * s.SampleCount);
}

void Csv(benchmark::State& st) {
    const TerminalState& s = FullStore();
    for (auto _ : st)
        ExportSamplesCsv(TempPath("export.csv"), s, ',');
    st.SetItemsProcessed(st.iterations() * s.SampleCount);
}

// Baseline: writing the same bytes, already formatted.
void CsvBaseline(benchmark::State& st) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteSamplesCsv(buffer, FullStore(), ',');
    const QByteArray bytes = buffer.data();
    for (auto _ : st)
        WriteWhole(TempPath("baseline.csv"), bytes);
    st.SetItemsProcessed(st.iterations() * FullStore().SampleCount);
}

void Workbook(benchmark::State& st) {
    const TerminalState& s = FullStore();
    for (auto _ : st) {
        QFile::remove(TempPath("export.xlsx"));
        MeasurePeak(st, [&] { ExportSamplesWorkbook(TempPath("export.xlsx"), s); });
    }
    st.SetItemsProcessed(st.iterations() * s.SampleCount);
}

// Baseline: the same cells with nothing of ours, a constant-memory loop of the library alone.
void WorkbookBaseline(benchmark::State& st) {
    const TerminalState& s = FullStore();
    const QByteArray path = QFile::encodeName(TempPath("baseline.xlsx"));
    // FillStore's stamps: one a second from 14:00:00 on 05/03/2024, day number 45356.
    constexpr quint32 FirstSecond = 14 * 3600;
    constexpr double FirstDay = 45356.0;
    for (auto _ : st) {
        MeasurePeak(st, [&] {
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
            for (quint32 i = 0; i < s.SampleCount; ++i) {
                const quint32 second = FirstSecond + i;
                worksheet_write_number(ws, i + 1, 0, i + 1.0, nullptr);
                worksheet_write_number(ws, i + 1, 1, FirstDay + second / 86400, date);
                worksheet_write_number(ws, i + 1, 2, (second % 86400) / 86400.0, time);
                worksheet_write_number(ws, i + 1, 3, s.Store.SampleTemperatures()[i], nullptr);
            }
            if (workbook_close(wb) != LXW_NO_ERROR)
                qFatal("the baseline workbook failed");
        });
    }
    st.SetItemsProcessed(st.iterations() * s.SampleCount);
}

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarks(argc, argv, [] {
        const auto ms = benchmark::kMillisecond;
        Register("Files/Save", Save, ms);
        Register("Files/SaveBaseline", SaveBaseline, ms);
        Register("Files/Load", Load, ms);
        Register("Files/LoadBaseline", LoadBaseline, ms);
        Register(
            "Files/LoadAndReplay/ConsoleOff", [](auto& st) { LoadAndReplay(st, false); }, ms);
        Register(
            "Files/LoadAndReplay/ConsoleOn", [](auto& st) { LoadAndReplay(st, true); }, ms);
        Register(
            "Files/LoadAndReplay/ConsoleOff/NoJournal",
            [](auto& st) { LoadAndReplay(st, false, false); }, ms);
        Register("Files/JournalCopy", JournalCopy, ms);
        Register("Files/Csv", Csv, ms);
        Register("Files/CsvBaseline", CsvBaseline, ms);
        Register("Files/Workbook", Workbook, ms)->Iterations(1);
        Register("Files/WorkbookBaseline", WorkbookBaseline, ms)->Iterations(1);
    });
}
