/*
 * Turns the bytes of one notification into effects on the terminal state and the view. Receive
 * copies the bytes into a fixed buffer. It then handles a status frame as a reading, and stores it
 * as a sample when sampling is active or an earlier good frame set storeNext_. After that it
 * handles a configuration frame and a reply from the same bytes, each step under ReceiveGuard.
 * Confirmation replies are matched against the requests recorded by AwaitConfirmation. Stray ones
 * are logged at a limited rate. ProcessSamples replays the stored samples into the statistics, the
 * log and the curve in one pass.
 */
#include "link/MeasurementProcessor.h"

#include <algorithm>
#include <cstring>

#include "link/Protocol.h"
#include "sampling/Curve.h"
#include "sampling/Error.h"
#include "sampling/NumberPicture.h"

namespace kv480 {

namespace {

const QString Hyphens = QStringLiteral("--------------------------------");

// The receive guard: a failure ends the guarded work with a red line, and never leaves it.
// Errors the original range checks raised are not worth a line.
template <class Work>
void ReceiveGuard(MeasurementView& view, Work&& work) {
    try {
        work();
    } catch (const std::exception& e) {
        const QString message = ErrorMessage(e);
        if (message == QLatin1String("Range check error"))
            return;
        // Writing the log can itself throw; that is swallowed too, so the guard never lets
        // anything out.
        try {
            view.WriteLog(QStringLiteral("Erro: ") + message, clRed);
        } catch (...) {
        }
    } catch (...) {
        try {
            view.WriteLog(QStringLiteral("Erro: falha desconhecida no processamento."), clRed);
        } catch (...) {
        }
    }
}

// Only a sensor type with a short name changes status panel 1; an empty name leaves the panel as
// it was.
void ShowSensorName(MeasurementView& view, int sensorType) {
    const QString name = SensorShortName(sensorType);
    if (!name.isEmpty())
        view.SetStatusPanel(1, name);
}

}  // namespace

namespace {

// Both public texts share this sentence and differ only in the clause saying what was refused.
QString StoreFull(quint32 capacity, const QString& refused) {
    return QStringLiteral(
               "Erro: A memória de amostras está cheia (%1 amostras); %2. Salve o log "
               "e inicie um novo log para continuar.")
        .arg(capacity)
        .arg(refused);
}

}  // namespace

QString StoreFullText(quint32 capacity) {
    return StoreFull(capacity, QStringLiteral("a amostra recebida não foi armazenada"));
}

QString SamplingRefusedText(quint32 capacity) {
    return StoreFull(capacity, QStringLiteral("a amostragem não foi iniciada"));
}

MeasurementProcessor::MeasurementProcessor(TerminalState& state, MeasurementView& view,
                                           MeasurementEvents& events, const Clock& clock,
                                           QChar separator)
    : state_(state), view_(view), events_(events), clock_(clock), separator_(separator) {}

// Every number in the logs and panels goes through here, so all of them use the decimal separator
// given at construction.
QString MeasurementProcessor::Pic(double value, int intDigits, int decimals) const {
    return Picture(value, intDigits, decimals, separator_);
}

// At most ReceiveBufferSize bytes are copied over the head of buffer_; the bytes past count keep
// what earlier notifications left. For example, a 2-byte reply overwrites only buffer_[0] and
// buffer_[1]. An empty notification copies nothing, and the steps below then find too few bytes.
void MeasurementProcessor::Receive(QByteArrayView bytes) {
    const qsizetype count = std::min<qsizetype>(bytes.size(), ReceiveBufferSize);
    if (count > 0)
        std::memcpy(buffer_.data(), bytes.data(), std::size_t(count));
    // An output fault stays in force until the next status frame has shown it.
    if (buffer_[0] != StartMarker && buffer_[0] != ReplyMarker)
        return;
    // A frame is looked for only in the bytes this notification carried. The buffer keeps
    // the rest of an earlier status frame (its end marker too), and read together with it a
    // configuration frame would pass for a status frame whenever the checksum happened to
    // match: a sample that never came.
    if (count >= StatusFrameLength && IsStatusFrame(buffer_.data()))
        ReceiveGuard(view_, [&] { ProcessPackage(); });
    // This runs under its own guard after the status step, so a failure in the package does not
    // stop a reply or configuration carried by the same bytes.
    ReceiveGuard(view_, [&] { ProcessConfigAndReply(count); });
}

void MeasurementProcessor::ProcessConfigAndReply(qsizetype count) {
    quint8* b = buffer_.data();
    // A notification shorter than a reply can carry neither a reply nor a configuration frame.
    if (count < ReplyLength)
        return;
    if (count >= ConfigFrameLength && IsConfigFrame(b)) {
        // The check byte at index 11 is zeroed before decoding and summing, and it stays zero in
        // the buffer. The saved value is compared with the sum over the frame with that byte
        // cleared.
        const quint8 kept = b[11];
        b[11] = 0;
        const ConfigFrame c = DecodeConfig(b);
        // A bad configuration frame returns here, so the reply decoding below is skipped for these
        // bytes as well.
        if (FrameChecksum(b, ConfigFrameLength) != kept || !FieldsPossible(c))
            return;
        state_.OutputMinCount = c.OutputMinCount;
        state_.OutputMaxCount = c.OutputMaxCount;
        state_.RangeZero = c.RangeZero;
        state_.RangeSpan = c.RangeSpan;
        state_.SensorType = c.SensorType;
        state_.OutputType = c.OutputType;
        // A configuration frame names only the sensors the dialog offers.
        if (c.SensorType <= 3)
            ShowSensorName(view_, c.SensorType);
        events_.ConfigurationAccepted();
    }
    // The reply code is decoded from the head of the same buffer, so every notification of at
    // least reply length is also tried as a reply.
    const std::optional<quint8> code = DecodeReplyCode(b);
    // Unknown codes, and confirmations that ReplyCounts holds back, stop here before ReplyArrived
    // is raised.
    if (!code || !ReplyCounts(*code))
        return;
    events_.ReplyArrived(*code);
    switch (*code) {
        case ProgrammedReply:
            Confirmed(QStringLiteral("KV-480 programado com sucesso"),
                      QStringLiteral("KV-480 programado com sucesso."));
            break;
        case OutputFaultReply:
            // The flag makes the next ShowOutputPanels show "Erro" once and clear it.
            state_.OutputFault = true;
            view_.WriteLog(
                QStringLiteral("ERRO: Problema no sinal de saída. \nVerifique a conexão dos fios."),
                clRed);
            break;
        case SensorFaultReply:
            view_.WriteLog(QStringLiteral("ERRO: Problema no sensor. \nVerifique se o sensor está "
                                          "conectado corretamente ou se o sensor selecionado está "
                                          "correto."),
                           clRed);
            break;
        case OutputAdjustedReply:
            Confirmed(QStringLiteral("Saída ajustada."), QStringLiteral("Saída ajustada."));
            break;
        default:
            break;
    }
}

// Keeps one entry per code and requester pair; a repeated request from the same requester is not
// added twice.
void MeasurementProcessor::AwaitConfirmation(quint8 code, const void* requester) {
    const std::pair<quint8, const void*> request(code, requester);
    if (std::find(awaited_.begin(), awaited_.end(), request) == awaited_.end())
        awaited_.push_back(request);
}

// Forgets every confirmation this requester waits for, whatever its code.
void MeasurementProcessor::DropConfirmations(const void* requester) {
    std::erase_if(awaited_, [&](const auto& a) { return a.second == requester; });
}

bool MeasurementProcessor::AwaitingConfirmation(quint8 code) const {
    return std::any_of(awaited_.begin(), awaited_.end(),
                       [&](const auto& a) { return a.first == code; });
}

void MeasurementProcessor::Confirmed(const QString& line, const QString& box) {
    // Nothing is asked of the transmitter while the box is up; timed sampling (the assistant
    // can apply while it runs) goes on once the box is closed instead of stopping unseen.
    events_.StopSampleTimer();
    view_.WriteLog(line, clBlack);
    view_.DisplayMessage(box, 0, 64);
    // The timer stopped above is started again only while sampling is active and not stopped.
    if (state_.SamplingActive && !state_.SamplingStopped)
        events_.StartSampleTimer();
}

// Fault replies always count. A confirmation counts when it is awaited. A stray one is logged at
// most once per quiet period for each code, naming how many were held back in between. For
// example, with a quiet time of 10 s: a stray at 0 s is logged, strays at 3 s and 7 s are held
// back (heldBack 2), and one at 12 s is logged with "Mais 2 iguais" and resets the counter.
bool MeasurementProcessor::ReplyCounts(quint8 code) {
    if (code != ProgrammedReply && code != OutputAdjustedReply)
        return true;
    if (AwaitingConfirmation(code)) {
        // A confirmation carries nothing to tell two requests apart: it settles them all.
        std::erase_if(awaited_, [&](const auto& a) { return a.first == code; });
        return true;
    }
    StrayLine& stray = code == ProgrammedReply ? strayProgrammed_ : strayAdjusted_;
    const QDateTime now = clock_.Now();
    // When the clock has moved back, now is earlier than told, and the line is written again
    // rather than held back.
    if (stray.told.isValid() && now >= stray.told &&
        stray.told.secsTo(now) < StrayConfirmationQuietSeconds) {
        ++stray.heldBack;
        return false;
    }
    view_.WriteLog(StrayConfirmationText(code, stray.heldBack), clBlack);
    stray = {now, 0};
    return false;
}

QString StrayConfirmationText(quint8 code, int heldBack) {
    QString text = code == ProgrammedReply
                       ? QStringLiteral(
                             "Aviso: confirmação de programação recebida sem "
                             "programação em andamento; ignorada.")
                       : QStringLiteral(
                             "Aviso: confirmação de ajuste da saída recebida sem "
                             "ajuste em andamento; ignorada.");
    // A heldBack of 0 adds nothing, 1 adds the singular sentence, and more adds the plural
    // sentence with the number.
    if (heldBack == 1)
        text += QStringLiteral(" Mais 1 igual foi ignorada desde o aviso anterior.");
    else if (heldBack > 1)
        text +=
            QStringLiteral(" Mais %1 iguais foram ignoradas desde o aviso anterior.").arg(heldBack);
    return text;
}

void MeasurementProcessor::ProcessPackage() {
    quint8* b = buffer_.data();
    // This is decided before the frame is checked, so even a damaged frame marks the samples
    // unsaved when it would have been stored.
    const bool store = storeNext_ || state_.SamplingActive;
    if (store)
        state_.SamplesUnsaved = true;
    // The check byte at index 23 is cleared before decoding and summing, in the same way as index
    // 11 of a configuration frame.
    const quint8 kept = b[23];
    b[23] = 0;
    // Fields no transmitter sends mark a frame damaged as surely as a wrong check byte:
    // noise matches the check byte of one frame in 256.
    const StatusFrame f = DecodeStatus(b);
    if (FrameChecksum(b, StatusFrameLength) != kept || !FieldsPossible(f)) {
        // A damaged frame still resets UnansweredReads but changes no reading.
        state_.UnansweredReads = 0;
        return;
    }
    // This makes the store flag of the next call true, even when sampling is not active.
    storeNext_ = true;
    events_.StopSampleTimer();

    state_.SensorMilli = f.SensorMilli;
    state_.CircuitMilli = f.CircuitMilli;
    state_.OutputCount = f.OutputCount();
    state_.OutputMinCount = f.OutputMinCount;
    state_.OutputMaxCount = f.OutputMaxCount;
    // A maximum count of zero stops the reading after this line. The sensor and output fields are
    // already updated here; the range, sensor type and output type are not.
    if (state_.OutputMaxCount == 0) {
        view_.WriteLog(QStringLiteral("Erro: A saída precisa ser calibrada."), clRed);
        return;
    }
    state_.RangeZero = f.RangeZero;
    state_.RangeSpan = f.RangeSpan;
    state_.SensorType = f.SensorType;
    state_.OutputType = f.OutputType;

    // SensorMilli is in thousandths, so 25500 becomes 25.5 °C.
    const double t = state_.SensorMilli * 0.001;
    // A calibration applies the ends of the range on purpose: its readings warn of nothing.
    if (store && state_.RangeZero > t) {
        view_.WriteLog(QStringLiteral("Cuidado: Temperatura abaixo do limite mínimo de ") +
                           Pic(state_.RangeZero, 4, 1) + QStringLiteral(" °C"),
                       clBlack);
    } else if (store && state_.RangeSpan < t) {
        view_.WriteLog(QStringLiteral("Cuidado: Temperatura acima do limite máximo de ") +
                           Pic(state_.RangeSpan, 4, 1) + QStringLiteral(" °C"),
                       clBlack);
    }
    ShowSensorName(view_, state_.SensorType);
    view_.SetTemperaturePanel(Pic(t, 4, 1) + QStringLiteral(" °C"));
    ShowOutputPanels(double(state_.OutputCount));
    events_.ReadingAccepted(t, state_.OutputCount);
    // A reading that is not stored only updates the panels and restarts the sample timer.
    if (!store) {
        state_.UnansweredReads = 0;
        RestartSampleTimer();
        return;
    }

    // A full store refuses the sample and ends active sampling. The sample timer stays stopped
    // from above.
    if (state_.StoreFull()) {
        view_.WriteLog(StoreFullText(state_.Store.Capacity()), clRed);
        if (state_.SamplingActive)
            events_.StopSampling();
        return;
    }
    // The result n is passed on as the sample's number; the statistics panel shows n + 1.
    const quint32 n = state_.AppendSample(clock_.Now());
    events_.SampleStored(n);
    state_.UnansweredReads = 0;
    if (view_.LogSamplesTicked())
        WriteSampleLines(n, t);
    // CurveValue decides whether the selected curve has a value for this sample; when it has none,
    // nothing is plotted.
    if (const auto y = CurveValue(state_, view_.CurveItem(), n))
        view_.PlotPoint(double(n), *y);
    ShowStatistics(n);
    RestartSampleTimer();
}

// Sampling that the operator stopped keeps the timer stopped; otherwise each handled reading
// re-arms it.
void MeasurementProcessor::RestartSampleTimer() {
    if (state_.SamplingStopped) {
        events_.StopSampleTimer();
    } else {
        events_.StartSampleTimer();
    }
}

void MeasurementProcessor::ShowOutputPanels(double v) {
    if (state_.OutputFault) {
        // The reading that follows a reported output fault shows it in place of its signal.
        state_.OutputFault = false;
        view_.SetOutputSignalPanel(QStringLiteral("Erro"));
        return;
    }
    // Output types other than 0 and 1 leave both output panels unchanged.
    if (state_.OutputType != 0 && state_.OutputType != 1)
        return;
    view_.SetOutputSignalPanel(Pic(state_.OutputSignal(v), 2, 1) +
                               OutputSignalUnit(state_.OutputType));
    view_.SetOutputLevelPanel(Pic(*state_.ShownOutputLevel(v), 2, 1) + QStringLiteral("%"));
}

namespace {

// The two output lines of a sample's detail, the same live and in the replay.
void WriteOutputLines(MeasurementView& view, quint8 outputType, double signal, double level,
                      QChar separator) {
    // Other output types write no output lines, both live and in the replay.
    if (outputType != 0 && outputType != 1)
        return;
    const bool current = outputType == 0;
    view.WriteLog((current ? QStringLiteral("Saída 4 ~ 20 mA. Sinal: ")
                           : QStringLiteral("Saída 0 ~ 10 V. Sinal: ")) +
                      Picture(signal, 2, 1, separator) +
                      (current ? QStringLiteral("mA") : QStringLiteral("V")),
                  clBlue);
    view.WriteLog(QStringLiteral("Nível do sinal de saída: ") + Picture(level, 2, 1, separator) +
                      QStringLiteral("%"),
                  clBlue);
}

}  // namespace

// The stamp is read from the store at index n, so this must run after AppendSample has stored the
// sample. Each detail block ends with a line of hyphens.
void MeasurementProcessor::WriteSampleLines(quint32 n, double t) {
    view_.WriteLog(QStringLiteral("Instante: ") + state_.Store.SampleStamp(n), clBlue);
    view_.WriteLog(QStringLiteral("Temperatura do Sensor: ") + Pic(t, 4, 1) + QStringLiteral(" °C"),
                   clBlue);
    view_.WriteLog(QStringLiteral("Temperatura do circuito: ") +
                       Pic(state_.CircuitMilli * 0.001, 3, 1) + QStringLiteral(" °C"),
                   clBlue);
    if (state_.OutputType == 0 || state_.OutputType == 1) {
        const double v = double(state_.OutputCount);
        WriteOutputLines(view_, state_.OutputType, state_.OutputSignal(v), state_.OutputLevel(v),
                         separator_);
    }
    view_.WriteLog(QStringLiteral("Intervalo de operação: ") + Pic(state_.RangeZero, 4, 0) +
                       QStringLiteral(" °C ~ ") + Pic(state_.RangeSpan, 4, 0) +
                       QStringLiteral(" °C"),
                   clBlue);
    view_.WriteLog(Hyphens, clBlue);
}

// Status panels 3, 5, 7 and 9 show the count, minimum, average and maximum; the count is the
// zero-based n plus one.
void MeasurementProcessor::ShowStatistics(quint32 n) {
    view_.SetStatusPanel(3, Pic(n + 1.0, 7, 0));
    view_.SetStatusPanel(5, Pic(state_.MinTemperature, 4, 1) + QStringLiteral(" °C"));
    view_.SetStatusPanel(7, Pic(state_.AverageTemperature, 4, 1) + QStringLiteral(" °C"));
    view_.SetStatusPanel(9, Pic(state_.MaxTemperature, 4, 1) + QStringLiteral(" °C"));
}

// Each stored sample gets range warnings, optional detail lines, a curve point and a fold into the
// statistics. The walk stops at the smaller of SampleCount and the store capacity.
void MeasurementProcessor::ProcessSamples() {
    TerminalState& s = state_;
    const double* temperatures = s.Store.SampleTemperatures();
    const double* outputs = s.Store.SampleOutputs();
    const bool logLines = view_.LogSamplesTicked();
    const int item = view_.CurveItem();
    const QString degrees = QStringLiteral(" °C");

    // Panels and the status bar are only seen once the walk is over, so they are written
    // once, with what the last sample walked (or its failing step) left in them.
    qint64 lastTemperature = -1;
    qint64 lastOutput = -1;
    qint64 lastStatistics = -1;
    double signal = 0.0;
    double level = 0.0;
    // Written in place rather than appended: a million appends cost more than the walk.
    QVector<double> xs;
    QVector<double> ys;
    qsizetype points = 0;
    // When the curve has points, the arrays are sized to the walk length up front and filled by
    // index; points counts the entries written.
    const bool plotted = CurveHasPoints(item, s.OutputType);
    if (plotted) {
        xs.resize(qsizetype(std::min(s.SampleCount, s.Store.Capacity())));
        ys.resize(xs.size());
    }

    // Does nothing when no sample was walked. Each panel shows the last sample that got past its
    // own step.
    auto finish = [&] {
        if (lastTemperature < 0)
            return;
        ShowSensorName(view_, s.SensorType);
        view_.SetTemperaturePanel(Pic(temperatures[lastTemperature], 3, 1) + degrees);
        // The output panels change only when a known output type computed a signal during the
        // walk.
        if (lastOutput >= 0) {
            const bool current = s.OutputType == 0;
            view_.SetOutputSignalPanel(Pic(signal, 2, 1) +
                                       (current ? QStringLiteral("mA") : QStringLiteral("V")));
            view_.SetOutputLevelPanel(Pic(level, 2, 1) + QStringLiteral("%"));
        }
        if (points > 0) {
            xs.resize(points);
            ys.resize(points);
            view_.PlotPoints(xs, ys);
        }
        if (lastStatistics >= 0) {
            view_.SetStatusPanel(3, Pic(double(lastStatistics + 1), 6, 0));
            view_.SetStatusPanel(5, Pic(s.MinTemperature, 3, 1) + degrees);
            view_.SetStatusPanel(7, Pic(s.AverageTemperature, 3, 1) + degrees);
            view_.SetStatusPanel(9, Pic(s.MaxTemperature, 3, 1) + degrees);
        }
    };

    try {
        for (quint32 i = 0; i < std::min(s.SampleCount, s.Store.Capacity()); ++i) {
            const double t = temperatures[i];
            const double v = outputs[i];
            // Range warnings are written per sample, against the range held in the state now.
            if (s.RangeZero > t) {
                view_.WriteLog(QStringLiteral("Cuidado: Temperatura abaixo do limite mínimo de ") +
                                   Pic(s.RangeZero, 3, 1) + degrees,
                               clRed);
            } else if (s.RangeSpan < t) {
                view_.WriteLog(QStringLiteral("Cuidado: Temperatura acima do limite máximo de ") +
                                   Pic(s.RangeSpan, 3, 1) + degrees,
                               clBlack);
            }
            lastTemperature = i;
            const bool knownOutput = s.OutputType == 0 || s.OutputType == 1;
            if (knownOutput) {
                signal = s.OutputSignal(v);
                level = s.OutputLevel(v);
                lastOutput = i;
            }
            if (logLines) {
                view_.WriteLog(QStringLiteral("Temperatura do Sensor: ") + Pic(t, 3, 1) + degrees,
                               clBlue);
                // The store keeps no circuit temperature per sample; showing the latest live
                // reading here would pass it off as the sample's.
                view_.WriteLog(QStringLiteral("Temperatura do circuito: não registrada"), clBlue);
                WriteOutputLines(view_, s.OutputType, signal, level, separator_);
                view_.WriteLog(QStringLiteral("Intervalo de operação: ") + Pic(s.RangeZero, 3, 0) +
                                   degrees + QStringLiteral(" ~ ") + Pic(s.RangeSpan, 3, 0) +
                                   degrees,
                               clBlue);
                view_.WriteLog(Hyphens, clBlue);
            }
            if (plotted) {
                // Keeps the index in range should points reach the array size; the up-front sizing
                // normally prevents this.
                if (points == xs.size()) {
                    xs.resize(points + 1);
                    ys.resize(points + 1);
                }
                xs[points] = double(i);
                // The curve item picks the plotted value: the temperature, the output signal, or
                // otherwise the output level.
                ys[points] = ChartPrecision(item == TemperatureCurve    ? t
                                            : item == OutputSignalCurve ? signal
                                                                        : level);
                ++points;
            }
            // The sample is folded into the running sum and count, which the replay check expects
            // to grow by exactly one per sample.
            s.UpdateStatisticsFromSample(i);
            lastStatistics = i;
            // Progress is reported every 65536 samples, after indices 65535, 131071 and so on,
            // with i + 1 samples done.
            if ((i & 0xFFFF) == 0xFFFF)
                view_.Progress(i + 1, s.SampleCount);
        }
    } catch (...) {
        // On a failing step, the view still shows what was walked so far, and the error goes on to
        // the caller.
        finish();
        throw;
    }
    finish();
}

}  // namespace kv480
