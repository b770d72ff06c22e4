// kv480-screenshots: pictures of the terminal for people who have not run it yet. The main
// window is connected to the built-in simulated transmitter and takes a few hundred
// readings; it is photographed with the white and with a dark chart background, then every
// dialog is opened through its own menu command and photographed, and the calibration
// assistant goes through a whole calibration on the simulated bench.
// Settings and the run log go to a scratch folder, so the operator's own are untouched.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/Language.h"
#include "app/MainForm.h"
#include "app/Splash.h"
#include "batchui/BatchForm.h"
#include "batchui/BatchSetupForm.h"
#include "device/CalibrationForm.h"
#include "files/Settings.h"
#include "link/PortLink.h"
#include "link/QtSerialLink.h"
#include "records/RecordsStore.h"
#include "recordsui/RecordsForm.h"
#include "recordsui/RecordsSetupPanel.h"
#include "sampling/Clock.h"
#include "sampling/NumberPicture.h"
#include "sim/SimulatedLink.h"
#include "ui/Prompter.h"
#include "ui/TrendChart.h"

using namespace kv480;

namespace {

/// Answers every box as an operator going along would, and never opens a file dialog.
class GoAlongPrompter final : public Prompter {
public:
    int Message(const QString&, const QString&, int buttons, int) override {
        return buttons == OkButton ? OkPressed : YesPressed;
    }
    std::optional<QString> OpenFileName(const FileDialog&) override { return std::nullopt; }
    std::optional<QString> SaveFileName(const FileDialog&) override { return std::nullopt; }
    std::optional<QColor> PickColor(const QString&) override { return std::nullopt; }
    std::optional<QString> AskText(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
};

/// Runs the event loop until `done` holds; false after `timeoutMs`.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void Settle(int ms) {
    WaitFor([] { return false; }, ms);
}

class Camera {
public:
    explicit Camera(QString folder) : folder_(std::move(folder)) {}

    bool Take(QWidget& widget, const QString& name) {
        const QString path = QDir(folder_).filePath(name + QStringLiteral(".png"));
        if (!widget.grab().save(path)) {
            std::fprintf(stderr, "Não foi possível gravar %s\n", qPrintable(path));
            failed_ = true;
            return false;
        }
        std::printf("%s\n", qPrintable(path));
        return true;
    }

    /// Runs `open`, which shows a modal dialog, photographs the dialog once it has been on
    /// screen for a moment and closes it. Some commands talk to the transmitter first, so
    /// the dialog is looked for until it appears.
    void TakeModal(const QString& name, const std::function<void()>& open) {
        bool taken = false;
        QTimer look;
        look.setInterval(100);
        QWidget* seen = nullptr;
        QObject::connect(&look, &QTimer::timeout, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || taken)
                return;
            if (dialog != seen) {  // one more tick, so it is laid out and painted
                seen = dialog;
                return;
            }
            Take(*dialog, name);
            taken = true;
            dialog->close();
        });
        look.start();
        open();
        if (!taken) {
            std::fprintf(stderr, "A janela de %s não abriu.\n", qPrintable(name));
            failed_ = true;
        }
    }

    bool Failed() const { return failed_; }
    void Fail(const QString& why) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        failed_ = true;
    }

private:
    QString folder_;
    bool failed_ = false;
};

/// A point of a check on the simulated bench: the calibrator set to the reference, the
/// reading left to settle, the meter's reading taken and the point recorded.
bool RecordPoint(TCalibrationForm& w, TCalibrationForm::CheckControls& c) {
    w.CalibrationFormCalibratorButton->click();
    const QString reading =
        QStringLiteral("Leitura do transmissor: ") + c.reference->text() + QStringLiteral(" °C");
    if (!WaitFor([&] { return c.reading->text() == reading && c.stability->text() == "Estável"; },
                 10000)) {
        return false;
    }
    w.CalibrationFormMeterButton->click();
    c.record->click();
    return true;
}

/// The calibration assistant through a whole calibration of the simulated transmitter:
/// the set-up, the check as found part-way, the trim and the report.
void PhotographCalibration(TMainForm& window, sim::SimulatedLink& port, Camera& camera) {
    // A calibrator's signal is steadier than a warming process.
    port.Session().Model().SetNoise(0.02);
    window.CalibrationAssistant();
    TCalibrationForm& w = *CalibrationForm;
    w.SetStabilityWindowMs(1500);
    w.resize(1180, 680);
    const QChar point = SystemDecimalSeparator();
    w.CalibrationFormTagEdit->setText(QStringLiteral("TT-101"));
    w.CalibrationFormSerialEdit->setText(QStringLiteral("KV-0042"));
    w.CalibrationFormTechnicianEdit->setText(QStringLiteral("Ana Souza"));
    w.CalibrationFormAmbientEdit->setText(Picture(23.5, 1, 1, point));
    w.CalibrationFormCalibratorEdit->setText(QStringLiteral("Calibrador CT-9"));
    w.CalibrationFormCalibratorCertificateEdit->setText(QStringLiteral("RBC 1234/24"));
    w.CalibrationFormMultimeterEdit->setText(QStringLiteral("Multímetro M-7"));
    w.CalibrationFormMultimeterCertificateEdit->setText(QStringLiteral("RBC 5678/24"));
    if (!WaitFor([&] { return w.CalibrationFormConfigLabel->text().startsWith("Sensor:"); },
                 3000)) {
        camera.Fail(QStringLiteral("O assistente não recebeu a configuração."));
        return;
    }
    Settle(200);
    camera.Take(w, QStringLiteral("calibration-setup"));
    w.CalibrationFormNextButton->click();
    for (int i = 0; i < 5; ++i) {
        if (i == 3) {
            // The fourth point settling, three recorded: the page as a technician sees it.
            w.CalibrationFormCalibratorButton->click();
            Settle(2500);
            w.CalibrationFormMeterButton->click();
            camera.Take(w, QStringLiteral("calibration"));
        }
        if (!RecordPoint(w, w.AsFound)) {
            camera.Fail(QStringLiteral("A leitura não estabilizou no ponto %1.").arg(i + 1));
            return;
        }
    }
    w.CalibrationFormNextButton->click();
    for (int step = 0; step < 8 && !w.CalibrationFormApplyButton->isEnabled(); ++step) {
        Settle(1200);  // the adjusted count reaches the transmitter
        w.CalibrationFormMeterButton->click();
        w.CalibrationFormTrimRecordButton->click();
    }
    w.CalibrationFormApplyButton->click();
    Settle(600);
    camera.Take(w, QStringLiteral("calibration-trim"));
    w.CalibrationFormNextButton->click();
    Settle(sim::TrimHoldMs + 200);
    for (int i = 0; i < 5; ++i) {
        if (!RecordPoint(w, w.AsLeft)) {
            camera.Fail(QStringLiteral("A leitura não estabilizou no ponto %1.").arg(i + 1));
            return;
        }
    }
    w.CalibrationFormNextButton->click();
    Settle(300);
    camera.Take(w, QStringLiteral("calibration-report"));
    w.close();
}

}  // namespace

/// The records window on a few instruments of a small lab: one due this month with three
/// years of calibrations and a certificate, one overdue, one never calibrated.
void PhotographRecords(const QString& scratch, Prompter& prompter, Camera& camera) {
    class Day13 final : public Clock {
    public:
        QDateTime Now() const override { return QDateTime(QDate(2026, 12, 13), QTime(9, 0)); }
    } clock;
    try {
        records::RecordsStore store(
            records::ParseStoreAddress(QDir(scratch).filePath(QStringLiteral("registros.sqlite"))),
            clock);
        const QString ana = QStringLiteral("Ana");
        store.AddUser(ana, false, ana);
        const struct {
            const char *tag, *description, *location;
        } instruments[] = {{"TT-101", "Forno de tratamento térmico", "Linha 1"},
                           {"TT-102", "Tanque de salmoura", "Utilidades"},
                           {"TT-103", "Reator R-3", "Linha 2"}};
        for (const auto& i : instruments) {
            records::Instrument instrument;
            instrument.tag = QString::fromUtf8(i.tag);
            instrument.serial = QStringLiteral("SN-") + instrument.tag.mid(3);
            instrument.description = QString::fromUtf8(i.description);
            instrument.location = QString::fromUtf8(i.location);
            instrument.intervalMonths = 12;
            store.SaveInstrument(instrument, ana);
        }
        records::Standard calibrator{0,
                                     QStringLiteral("CAL-01"),
                                     records::StandardKind::Calibrator,
                                     QStringLiteral("Calibrador de bloco seco"),
                                     0,
                                     {}};
        store.SaveStandard(calibrator, ana);
        store.AddStandardCertificate(QStringLiteral("CAL-01"),
                                     {0, QStringLiteral("RBC-2291/26"), QStringLiteral("Lab Alfa"),
                                      QDate(2026, 1, 10), QDate(2027, 1, 10), 0.1, 2.0},
                                     ana);
        TransmitterSnapshot snapshot;
        snapshot.sensorType = 1;
        snapshot.rangeSpan = 100;
        snapshot.outputMaxCount = 4000;
        const OutputScale scale = *OutputScaleOf(0);
        auto calibrate = [&](const char* tag, const QDateTime& when, double error) {
            records::CalibrationData data;
            data.finished = when;
            data.configuration = snapshot;
            for (double percent : {0.0, 25.0, 50.0, 75.0, 100.0}) {
                const double reference = TargetTemperature(snapshot, percent);
                data.asFound.append(
                    {EvaluatePoint(snapshot, CalibrationSetup(), percent, reference,
                                   reference + error, ExpectedOutput(snapshot, scale, reference)),
                     0.0});
            }
            return store.StoreCalibration(QString::fromUtf8(tag), ana, {QStringLiteral("CAL-01")},
                                          when, data);
        };
        const QTime ten(10, 0);
        calibrate("TT-101", QDateTime(QDate(2026, 1, 20), ten), 0.08);
        calibrate("TT-102", QDateTime(QDate(2026, 2, 3), ten), 0.1);
        calibrate("TT-101", QDateTime(QDate(2026, 6, 20), ten), 0.12);
        store.IssueCertificate(calibrate("TT-101", QDateTime(QDate(2026, 12, 2), ten), 0.17), ana);
        TRecordsForm form(store, prompter, clock);
        form.resize(1100, 720);
        form.show();
        form.RecordsFormInstrumentTable->selectRow(2);
        Settle(300);
        camera.Take(form, QStringLiteral("records"));
        form.hide();

        // The calibration assistant's set-up on the same records: TT-101 picked by its tag.
        RecordsSetupPanel panel(store, clock, prompter, QLatin1Char(','));
        panel.RecordsSetupPanelTagCombo->setCurrentText(QStringLiteral("TT-101"));
        panel.RecordsSetupPanelTechnicianCombo->setCurrentIndex(1);
        panel.RecordsSetupPanelCalibratorCombo->setCurrentIndex(1);
        panel.resize(1100, 260);
        panel.show();
        Settle(300);
        camera.Take(panel, QStringLiteral("calibration-setup-records"));
    } catch (const Error& e) {
        camera.Fail(QStringLiteral("Registros: ") + e.Message());
    }
}

/// The batch set-up with three simulated units read and tagged, then the batch window with
/// the first bath point recorded and the second one being measured.
void PhotographBatch(TMainForm& window, const Clock& clock, Camera& camera) {
    BatchSetupSources sources;
    for (const char* tag : {"TT-101", "TT-102", "TT-103", "TT-104"}) {
        records::Instrument instrument;
        instrument.tag = QLatin1String(tag);
        instrument.serial = QStringLiteral("KV") + instrument.tag.mid(3) + QStringLiteral("-24");
        sources.registered.append(instrument);
    }
    TBatchSetupForm setup(window, clock, sources, &window);
    setup.show();
    QComboBox* ports = setup.BatchSetupPortBox;
    ports->setCurrentIndex(ports->findText(TBatchSetupForm::SimulatedEntry()));
    for (int unit = 0; unit < 3; ++unit) {
        setup.BatchSetupAddButton->click();
        setup.TagBox(unit)->setCurrentIndex(unit);
    }
    setup.BatchSetupReadButton->click();
    if (!WaitFor([&] { return setup.BatchSetupUnitTable->item(2, 1)->text().endsWith(" °C"); },
                 3000)) {
        camera.Fail(QStringLiteral("Lote: as configurações não chegaram."));
        return;
    }
    setup.BatchSetupTechnicianEdit->setText(QStringLiteral("Ana Lúcia"));
    setup.BatchSetupAmbientEdit->setText(QStringLiteral("23"));
    setup.BatchSetupPointsEdit->setText(QStringLiteral("0; 50; 100"));
    setup.BatchSetupWindowEdit->setText(QStringLiteral("2"));
    setup.BatchSetupProbeEdit->setText(QStringLiteral("SR-7"));
    setup.BatchSetupMultimeterEdit->setText(QStringLiteral("MM-2"));
    setup.resize(setup.sizeHint());
    Settle(200);
    camera.Take(setup, QStringLiteral("batch-setup"));
    setup.BatchSetupStartButton->click();
    std::optional<BatchSetup> batch = setup.TakeSetup();
    if (!batch) {
        camera.Fail(QStringLiteral("Lote: o lote não começou."));
        return;
    }
    TBatchForm form(std::move(*batch), window, clock, nullptr, &window);
    form.show();
    form.BatchFormRecordButton->click();
    WaitFor([&] { return !form.Run().PointActive(); }, 60000);
    form.BatchFormNextButton->click();
    form.BatchFormRecordButton->click();
    Settle(3000);
    form.BatchFormUnitTable->resizeColumnsToContents();
    form.resize(form.sizeHint().expandedTo(QSize(1280, 400)));
    Settle(600);
    camera.Take(form, QStringLiteral("batch"));
    form.BatchFormAbandonButton->click();
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    KeepCNumbersWithAPoint();
    QApplication::setApplicationName(QStringLiteral("KV-480 Terminal"));
    QApplication::setOrganizationName(QStringLiteral("Norvale"));
    InstallPortugueseTexts(app);
    const QStringList args = QApplication::arguments();
    const QString folder = args.size() > 1 ? args[1] : QStringLiteral("docs/screenshots");
    const int readings = args.size() > 2 ? args[2].toInt() : 300;
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "Não foi possível criar a pasta %s\n", qPrintable(folder));
        return 1;
    }

    QTemporaryDir scratch;
    GoAlongPrompter prompter;
    SystemClock clock;
    Settings settings(scratch.filePath(QStringLiteral("kv480.ini")));
    // A quick settling and a little noise, so a few hundred readings draw a whole warm-up.
    sim::TransmitterSetup setup;
    setup.settlingSeconds = 2.5;
    setup.noise = 0.4;
    setup.replyDelayMs = 5;
    // Wired as the program wires it, with the simulator chosen as the operator's port.
    QtSerialLink realPort;
    sim::SimulatedLink simulatedPort(setup);
    PortLink port(realPort, simulatedPort);
    settings.WriteInteger(QStringLiteral("SP"), SerialPortIndex(sim::SimulatedPortName));
    settings.WriteString(SerialPortNameKey, sim::SimulatedPortName);
    MainFormServices services{prompter, clock, settings, port};
    services.logFolder = scratch.filePath(QStringLiteral("log"));
    services.simulatedPort = &simulatedPort;
    TMainForm window(services);
    window.show();
    Settle(200);

    Camera camera(folder);
    window.MainFormConnectButtonClick();
    if (!WaitFor([&] { return window.State().Connected && window.State().RangeSpan != 0; }, 3000)) {
        std::fprintf(stderr, "O transmissor simulado não respondeu.\n");
        return 1;
    }
    for (int i = 0; i < readings; ++i) {
        // The last few readings also on the console, as an operator watching them would.
        if (i == readings - 3)
            window.MainFormLogSampleCheckBox->setChecked(true);
        const quint32 before = window.State().SampleCount;
        window.MainFormTemperatureButton->click();
        if (!WaitFor([&] { return window.State().SampleCount > before; }, 2000)) {
            std::fprintf(stderr, "Leitura %d sem resposta.\n", i + 1);
            return 1;
        }
        Settle(8);
    }
    Settle(300);
    camera.Take(window, QStringLiteral("main"));
    // The same window with a dark chart background, as "Gráfico" sets it.
    const QColor background = window.Chart().BackgroundColor();
    window.Chart().SetBackgroundColor(Qt::black);
    Settle(200);
    camera.Take(window, QStringLiteral("main-dark-chart"));
    window.Chart().SetBackgroundColor(background);
    Settle(100);

    camera.TakeModal(QStringLiteral("comm"), [&] { window.Selecionarportaserial1Click(); });
    camera.TakeModal(QStringLiteral("config"), [&] { window.MainFormConfigButtonClick(); });
    camera.TakeModal(QStringLiteral("output-adjust"), [&] { window.AjustarSada1Click(); });
    camera.TakeModal(QStringLiteral("samples"), [&] { window.AmostrasMenuClick(); });
    camera.TakeModal(QStringLiteral("chart-config"), [&] { window.ChartConfigMenuClick(); });
    camera.TakeModal(QStringLiteral("themes"), [&] { window.Aparncia1Click(); });
    camera.TakeModal(QStringLiteral("export"), [&] { window.Exportarlog1Click(); });
    camera.TakeModal(QStringLiteral("about"), [&] { window.AboutMenuClick(); });
    PhotographCalibration(window, simulatedPort, camera);
    PhotographRecords(scratch.path(), prompter, camera);
    PhotographBatch(window, clock, camera);

    TSplash splash(window, window);
    splash.SplashTimer->stop();
    splash.show();
    Settle(200);
    camera.Take(splash, QStringLiteral("splash"));
    splash.hide();

    // Leave as an operator would, without the question about unsaved samples.
    window.State().SamplesUnsaved = false;
    window.MainFormConnectButtonClick();
    Settle(1200);
    return camera.Failed() ? 1 : 0;
}
