/*
 * Feeds received serial bytes into the transmitter session and shows what it produces on the main
 * window, both live and when stored samples are replayed. MainFormView adapts the session's
 * MeasurementView interface to the form's panels, log, message boxes, chart and progress.
 * SetUpReception installs that view and connects the session's reading, configuration, reply and
 * stored-sample signals. The chart is rebuilt from the sample store when the curve selection
 * changes, and a click on a point reports that sample's value and time stamp.
 */
#include <QCheckBox>
#include <QLabel>
#include <cmath>

#include "app/MainForm.h"
#include "sampling/Curve.h"
#include "sampling/NumberPicture.h"
#include "ui/RadioGroup.h"
#include "ui/TrendChart.h"

namespace kv480 {

namespace {

// What the frame processing and the replay show on the main window.
class MainFormView final : public MeasurementView {
public:
    // Holds only a reference, so the form must outlive the view; the form owns it through
    // measurementView_.
    explicit MainFormView(TMainForm& form) : form_(form) {}

    void WriteLog(const QString& text, TColor colour) override { form_.WriteLog(text, colour); }
    int DisplayMessage(const QString& text, int buttons, int icon) override {
        return form_.DisplayMessage(text, buttons, icon);
    }
    void SetTemperaturePanel(const QString& text) override {
        form_.MainFormTemperaturePanel->setText(text);
    }
    void SetOutputSignalPanel(const QString& text) override {
        form_.MainFormOutputSignalPanel->setText(text);
    }
    void SetOutputLevelPanel(const QString& text) override {
        form_.MainFormOutputLevelPanel->setText(text);
    }
    void SetStatusPanel(int index, const QString& text) override {
        form_.SetStatusPanel(index, text);
    }
    bool LogSamplesTicked() const override { return form_.MainFormLogSampleCheckBox->isChecked(); }
    // The radio group's index picks which quantity the session plots.
    int CurveItem() const override { return form_.MainFormDataRadioGroup->ItemIndex(); }
    void PlotPoint(double x, double y) override { form_.Chart().AddPoint(x, y); }
    void PlotPoints(const QVector<double>& x, const QVector<double>& y) override {
        form_.Chart().AddPoints(x, y);
    }
    void Progress(quint64 done, quint64 total) override { form_.ReportProgress(done, total); }

private:
    TMainForm& form_;
};

}  // namespace

void TMainForm::SetUpReception() {
    // The session gets a raw pointer, while ownership stays in measurementView_.
    measurementView_ = std::make_unique<MainFormView>(*this);
    session_.SetView(measurementView_.get());
    connect(&session_, &TransmitterSession::ReadingAccepted, this, &TMainForm::ReadingAccepted);
    connect(&session_, &TransmitterSession::ConfigurationAccepted, this,
            &TMainForm::ConfigurationAccepted);
    connect(&session_, &TransmitterSession::ReplyArrived, this, &TMainForm::ReplyArrived);
    connect(&session_, &TransmitterSession::SampleStored, this, &TMainForm::JournalSample);
    connect(MainFormChart, &QCustomPlot::plottableClick, this,
            &TMainForm::MainFormChartClickSeries);
}

void TMainForm::MainFormSerialPortAfterReceive(const QByteArray& bytes) {
    session_.Receive(bytes);
}

void TMainForm::ProcessSamples() {
    ErrorGuard([&] {
        // runLog_ is held in one batch for the whole processing pass.
        RunLog::Batch batch(runLog_);
        session_.Processor().ProcessSamples();
    });
}

// When CurveValue has no value for sample i under the selected item, no point is added.
void TMainForm::AddCurvePoint(quint32 i) {
    if (const auto y = CurveValue(state_, MainFormDataRadioGroup->ItemIndex(), i))
        Chart().AddPoint(double(i), *y);
}

void TMainForm::ClearCurve() {
    Chart().ClearPoints();
    Chart().RestoreAutoRange();
}

void TMainForm::MainFormDataRadioGroupClick() {
    ErrorGuard([&] {
        TrendChart& chart = Chart();
        ClearCurve();
        chart.SetTitle(QString());
        const int item = MainFormDataRadioGroup->ItemIndex();
        // Titles depend on both the item and the output type; without them the chart stays empty
        // and untitled.
        const auto titles = TitlesOf(item, state_.OutputType);
        if (!titles)
            return;
        chart.SetLeftAxisTitle(titles->axisTitle);
        chart.SetTitle(titles->title);
        QVector<double> x;
        QVector<double> y;
        // Only samples still in the store are plotted: 1500 counted with capacity 1000 gives
        // points for indices 0 to 999.
        const quint32 count = std::min(state_.SampleCount, state_.Store.Capacity());
        // Points gathered before a failure are still drawn, then the error goes on to ErrorGuard.
        try {
            AppendCurvePoints(state_, item, 0, count, x, y);
        } catch (...) {
            chart.AddPoints(x, y);
            throw;
        }
        chart.AddPoints(x, y);
    });
}

void TMainForm::MainFormChartClickSeries(QCPAbstractPlottable* series, int valueIndex,
                                         QMouseEvent* event) {
    ErrorGuard([&] {
        // Clicks on other plottables or on indices outside the graph's data are ignored.
        auto* graph = qobject_cast<QCPGraph*>(series);
        if (!graph || valueIndex < 0 || valueIndex >= graph->dataCount())
            return;
        // The value shown is the y under the mouse, not the stored point's value.
        const double value = graph->valueAxis()->pixelToCoord(event->position().y());
        // The point's x is the number of the sample it shows, also where a replay without a
        // reset put two points of the same number side by side.
        const double key = graph->data()->at(valueIndex)->key;
        // Zero or negative keys become sample 0; a key of 41.6 rounds to sample 42.
        const quint32 sample = key > 0 ? quint32(std::llround(key)) : 0;
        std::optional<QString> stamp;
        // The stamp is looked up only for a sample both counted and within capacity; otherwise the
        // text is built without one.
        if (sample < state_.SampleCount && sample < state_.Store.Capacity())
            stamp = state_.Store.SampleStamp(sample);
        DisplayMessage(ChartClickText(value, sample, stamp, session_.Processor().Separator()),
                       Prompter::OkButton, Prompter::InformationIcon);
    });
}

}  // namespace kv480
