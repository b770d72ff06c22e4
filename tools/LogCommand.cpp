/*
 * Runs timed sampling from a serial port into a sample log, and journals every stored sample on
 * the way. RunLog checks the options and that the output can be written, opens the transmitter and
 * installs StopSignals. It then waits in a local event loop in which the batch, stop,
 * first-answer, watchdog and signal handlers each call finish with a reason; only the first reason
 * counts. After the loop it stops any sampling still active, maps the reason to an exit status,
 * saves whatever samples came, and tells the journal once the log is saved.
 */
#include <fcntl.h>
#include <unistd.h>

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <iterator>
#include <memory>

#include "files/SafeFile.h"
#include "files/SampleLogFile.h"
#include "link/Protocol.h"
#include "sampling/Error.h"
#include "sampling/NumberPicture.h"
#include "sampling/TimedSampling.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Ctl.h"
#include "tools/LogJournal.h"
#include "tools/ToolTransmitter.h"

namespace kv480::ctl {

namespace {

// How long to wait, in milliseconds, for the first bytes when --timeout is not given.
constexpr int DefaultTimeoutMs = 2000;
// 24 × 60 × 60 × 1000 = 86,400,000 ms, one day.
constexpr int LongestIntervalMs = 86'400'000;

const char* const LogHelp =
    "Uso: kv480ctl log --port PORTA --interval MS --count N --output ARQUIVO.kvs\n"
    "                  [--timeout MS]\n"
    "\n"
    "Amostragem temporizada, como \"Iniciar\" no terminal: pede uma amostra, e cada pedido\n"
    "seguinte sai um intervalo depois da resposta anterior. Ao chegar a N amostras grava o\n"
    "log de amostras (.kvs). O andamento sai na saída de erro. Com Ctrl+C, SIGTERM, SIGHUP\n"
    "(terminal ou sessão fechados) ou SIGPIPE (quem lia a saída foi embora), ou se a porta\n"
    "for perdida, grava o que já recebeu e diz quantas amostras são; sem nenhuma amostra,\n"
    "o arquivo não é gravado.\n"
    "\n"
    "Enquanto amostra, guarda cada amostra no diário ARQUIVO.kvs.kvj, gravado no disco ao\n"
    "menos uma vez por segundo: se o log for morto ou faltar energia, 'kv480ctl recover'\n"
    "recupera as amostras dele. Gravado o log, o diário é apagado. O diário é sempre criado\n"
    "novo, nunca através de um link simbólico; se não puder ser gravado (disco cheio), é\n"
    "tentado de novo na primeira amostra um minuto depois.\n"
    "\n"
    "  --port PORTA        a porta serial\n"
    "  --interval MS       intervalo entre amostras, a partir de 500 ms\n"
    "  --count N           quantas amostras, de 1 a 1000000\n"
    "  --output ARQUIVO    o log de amostras a gravar\n"
    "  --timeout MS        quanto esperar pela primeira resposta (padrão 2000)\n"
    "  --help              mostra esta ajuda";

// A global, because the signal handler can reach nothing else; the write end becomes non-blocking
// in StopSignals.
int signalPipe[2] = {-1, -1};

// The handler only writes one byte with write(), which may be called from a signal handler. A
// failed write is ignored, since a byte already in a full pipe wakes the loop anyway.
void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
}

// Ctrl+C, SIGTERM, a closed terminal or SSH session (SIGHUP) and a reader that went away
// (SIGPIPE), turned into an event of the loop so the samples can be saved. The earlier
// handling comes back afterwards: the program ignores SIGPIPE, so writing to a closed pipe
// fails with a message.
class StopSignals {
public:
    StopSignals() {
        // The pipe is created once per process and reused by any later StopSignals.
        if (signalPipe[0] < 0 && pipe(signalPipe) != 0)
            throw Failure{ExitFailed, QStringLiteral("Erro: Não foi possível preparar o Ctrl+C.")};
        // Non-blocking, so the handler can never hang on a full pipe.
        fcntl(signalPipe[1], F_SETFL, fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
        notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        struct sigaction stop {};
        stop.sa_handler = OnStopSignal;
        sigemptyset(&stop.sa_mask);
        // SA_RESTART makes system calls interrupted by these signals restart instead of failing.
        stop.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(Signals); ++i)
            sigaction(Signals[i], &stop, &previous_[i]);
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < std::size(Signals); ++i)
            sigaction(Signals[i], &previous_[i], nullptr);
    }
    QSocketNotifier& Notifier() { return *notifier_; }

private:
    static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction previous_[std::size(Signals)]{};
    std::unique_ptr<QSocketNotifier> notifier_;
};

enum class End { Done, Interrupted, Lost, Refused, Silent };

}  // namespace

int RunLog(const Arguments& a) {
    const QString port = a.Required("port");
    const qint64 interval = a.WholeNumber("interval");
    if (interval < ShortestSampleInterval)
        throw Failure{ExitUsage, IntervalTooShortText()};
    if (interval > LongestIntervalMs)
        a.Fail(QStringLiteral("o intervalo vai até %1 ms").arg(LongestIntervalMs));
    // Required is asked first, so a missing --count is reported as missing instead of taking
    // Integer's default of 0, which lies below the minimum of 1.
    a.Required("count");
    const int count = a.Integer("count", 0, 1, int(SampleCapacity));
    const QString output = a.Required("output");
    const int timeoutMs = a.Integer("timeout", DefaultTimeoutMs, 1, 600000);
    // The file must take the samples: finding out only at the end would lose them.
    try {
        // Checked before the port is opened, so an unwritable output costs no sampling.
        CheckCanWrite(output);
    } catch (const Error& e) {
        throw Failure{ExitFailed, QStringLiteral("Erro: ") + e.Message()};
    }

    LogJournal journal(output);

    const QChar separator = SystemDecimalSeparator();
    // The store's capacity is exactly the requested count.
    ToolTransmitter device(port, quint32(count), separator);
    device.Open();
    StopSignals stopSignals;
    TransmitterSession& session = device.Session();
    TerminalState& s = session.State();
    ToolView& view = device.View();

    QEventLoop loop;
    End end = End::Done;
    bool over = false;
    // Only the first reason counts; later calls, such as Done after an Interrupted, change
    // nothing.
    auto finish = [&](End why) {
        if (over)
            return;
        over = true;
        end = why;
        loop.quit();
    };

    // A full store ends the run as the terminal's "Parar" does.
    QObject::connect(&session, &TransmitterSession::SamplingStopped, &loop,
                     [&] { finish(End::Done); });
    QObject::connect(&session, &TransmitterSession::SampleStored, &loop,
                     [&](quint32 i) { journal.Stored(s, i); });

    QTimer firstAnswer;
    firstAnswer.setSingleShot(true);
    firstAnswer.setTimerType(Qt::PreciseTimer);  // the time-out told is a minimum
    QObject::connect(&firstAnswer, &QTimer::timeout, &loop, [&] { finish(End::Silent); });
    QTimer watchdog;
    watchdog.setInterval(WatchdogMs);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
        if (!session.Link().IsOpen())
            finish(End::Lost);
    });
    QObject::connect(&stopSignals.Notifier(), &QSocketNotifier::activated, &loop,
                     [&] { finish(End::Interrupted); });

    quint32 shown = 0;
    // Any byte at all stops the first-answer timer, so Silent means nothing arrived within
    // timeoutMs.
    QObject::connect(&session, &TransmitterSession::BytesRead, &loop, [&] { firstAnswer.stop(); });
    QObject::connect(
        &session, &TransmitterSession::BatchProcessed, &loop, [&](const QByteArray& batch) {
            // `shown` is the last count printed, so only batches that stored a new sample print
            // progress; with --count 10 the tenth sample ends the run as Done.
            if (s.SampleCount > shown) {
                shown = s.SampleCount;
                PrintErr(QStringLiteral("Amostra %1 de %2: %3 - %4")
                             .arg(SampleCountText(shown), SampleCountText(quint32(count)),
                                  view.temperaturePanel, s.Store.SampleStamp(shown - 1)));
                if (shown >= quint32(count))
                    finish(End::Done);
            } else if (IsGoodStatusBatch(batch)) {
                // The reading was refused (an uncalibrated output): the terminal would wait for
                // the operator to start again, with nobody here to do so.
                finish(End::Refused);
            }
        });

    // The start of timed sampling, as the terminal's "Iniciar" does it.
    session.StartSampling(int(interval));
    firstAnswer.start(timeoutMs);
    watchdog.start();
    loop.exec();

    // Sampling is still active when the loop ended for any reason other than the session stopping
    // itself.
    if (s.SamplingActive) {
        // A transmitter that never answered was never sampled: no line says it stopped.
        const QSignalBlocker quiet(end == End::Silent ? &session : nullptr);
        session.StopSampling();
    }
    if (end == End::Silent) {
        throw Failure{ExitNoAnswer, QStringLiteral("Erro: O KV-480 não respondeu em %1 ms. "
                                                   "Verifique a conexão com o KV-480.")
                                        .arg(timeoutMs)};
    }
    if (end == End::Lost)
        view.WriteLog(QStringLiteral("Problema na conexão USB."), clRed);

    // Lost gives ExitPortFailed and Refused gives ExitFailed; Done and Interrupted both give
    // ExitDone, and Silent has already thrown.
    const int status = end == End::Lost      ? ExitPortFailed
                       : end == End::Refused ? ExitFailed
                                             : ExitDone;
    if (s.SampleCount == 0) {
        // An empty log would only replace whatever the file held.
        PrintErr(
            QStringLiteral("Nenhuma amostra recebida; o arquivo %1 não foi gravado.").arg(output));
        return status;
    }
    try {
        SaveSampleLog(output, s);
    } catch (const Error& e) {
        // When StillThere gives any text, it is added on its own line, so the user learns that the
        // samples survive in the journal.
        const QString kept = journal.StillThere();
        throw Failure{ExitFailed, QStringLiteral("Erro: ") + e.Message() +
                                      (kept.isEmpty() ? QString() : QLatin1Char('\n') + kept)};
    }
    // The journal learns of the save only after SaveSampleLog succeeded.
    journal.OutputSaved(output);
    PrintOut(QStringLiteral("Arquivo ") + output + QStringLiteral(" salvo com sucesso."));
    PrintOut(SampleCountText(s.SampleCount) + QStringLiteral(" amostras salvas."));
    return status;
}

Command LogCommand() {
    return {
        "log",
        "amostragem temporizada num log de amostras (.kvs)",
        LogHelp,
        {{"port", true}, {"interval", true}, {"count", true}, {"output", true}, {"timeout", true}},
        0,
        RunLog};
}

}  // namespace kv480::ctl
