// kv480-sim: the simulated transmitter on a pseudo-terminal. The first line on standard
// output is the device path to connect to; the program serves until SIGTERM or SIGINT.
// Lines on standard input drive the bench around it (calibrator and multimeter).

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sampling/PortugueseTexts.h"
#include "sim/BenchCommands.h"
#include "sim/TransmitterSession.h"

using kv480::sim::TransmitterSession;
using kv480::sim::TransmitterSetup;

namespace {

// Self-pipe for signals: the handler writes one byte to `signalPipe[1]` and the notifier on
// `signalPipe[0]` acts on it from the event loop. Both ends stay -1 until `pipe` succeeds in
// `main`.
int signalPipe[2] = {-1, -1};

// Only `write` is called here, so nothing unsafe runs inside the signal handler. SIGUSR1 sends
// 'u', which toggles silence; SIGTERM and SIGINT send 'q', which quits. The write result is
// ignored, so a byte that does not fit is lost.
void OnSignal(int signal) {
    const char byte = signal == SIGUSR1 ? 'u' : 'q';
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
}

// Every bad option, unusable file or failed system call ends here, with the message on standard
// error and exit status 2.
[[noreturn]] void Fail(const QString& message) {
    std::fprintf(stderr, "kv480-sim: %s\n", qPrintable(message));
    std::exit(2);
}

// Options are only collected in `all` and handed to the parser in one `addOptions` call, after
// every `Add`.
struct Options {
    QCommandLineParser parser;
    QList<QCommandLineOption> all;

    QCommandLineOption& Add(const QString& name, const QString& help, const QString& value = {}) {
        // An empty value name makes a plain flag; any other value name makes an option that takes
        // a value shown under that name in the help.
        all.append(value.isEmpty() ? QCommandLineOption(name, help)
                                   : QCommandLineOption(name, help, value));
        return all.last();
    }

    // Read the same under every system language: QString::toDouble always takes a point
    // before the decimals. Not-a-number and infinities have no place in the model.
    double Number(const QString& name, double fallback, double low, double high,
                  bool whole = false) {
        // An unset option returns the fallback without the range check. That is how the -1 of
        // "unplug-after" can appear even though its lowest allowed value is 0.
        if (!parser.isSet(name))
            return fallback;
        bool ok = false;
        const double v = parser.value(name).toDouble(&ok);
        // Bounds are inclusive. With `whole`, "2.5" is refused because trunc(2.5) is 2, while
        // "3.0" passes as 3. Any refused value ends in `Fail`, so control never leaves the
        // function without a return.
        if (ok && std::isfinite(v) && v >= low && v <= high && (!whole || v == std::trunc(v)))
            return v;
        Fail(QStringLiteral("valor inválido para --%1: '%2' (%3 de %4 a %5)")
                 .arg(name, parser.value(name),
                      whole ? QStringLiteral("um número inteiro")
                            : QStringLiteral("um número, com ponto decimal,"),
                      QString::number(low, 'g', 12), QString::number(high, 'g', 12)));
    }
    // The value is range-checked as a double against `int` bounds, so the cast cannot overflow.
    int Integer(const QString& name, int fallback, int low, int high) {
        return int(Number(name, fallback, low, high, true));
    }
};

// Writes to the non-blocking master until all bytes are out or 200 ms have passed. Whatever is
// still unsent then is dropped, so a slave side nobody reads cannot stall the event loop.
void WriteAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    QElapsedTimer waited;
    waited.start();
    while (done < bytes.size() && waited.elapsed() < 200) {
        const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // Hard errors such as EIO (no slave open) abandon the write silently. EAGAIN, EINTR and a
        // zero-byte write fall through to a poll of at most 20 ms for room on the line.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 20);
    }
}

QString CommandChannelHelp() {
    return QStringLiteral(
        "Bancada na entrada padrão, um comando por linha, resposta numa linha da saída "
        "padrão: \"temp 100.0\" põe o calibrador a 100 °C na entrada (responde ok), "
        "\"temp?\" diz a temperatura que chegou ao sensor, \"meter?\" lê a saída do laço como "
        "um multímetro (\"12.0531 mA\"), \"help\" lista os comandos.");
}

/// Lines on standard input, each answered on standard output. An input that ends turns the
/// channel off; one the program may not read (started in the background of a shell) is
/// looked at again a second later.
class CommandChannel {
public:
    // Ignoring SIGTTIN turns a background read of the terminal into a read error instead of
    // stopping the whole process; `Read` then retries a second later.
    explicit CommandChannel(TransmitterSession& session)
        : session_(session), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
        std::signal(SIGTTIN, SIG_IGN);
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Read(); });
    }

private:
    void Read() {
        char buffer[512];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input disables the notifier for good; it is never re-enabled.
        if (n == 0) {
            notifier_.setEnabled(false);
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) {
                notifier_.setEnabled(false);
                QTimer::singleShot(1000, [this] { notifier_.setEnabled(true); });
            }
            return;
        }
        // Bytes accumulate across reads, so a command split over two reads is still handled as one
        // line.
        pending_.append(buffer, n);
        qsizetype end = 0;
        while ((end = pending_.indexOf('\n')) >= 0) {
            // Trimming drops a trailing '\r' and surrounding spaces. An empty answer from
            // `BenchCommand` prints nothing, and each answer is flushed at once so a reading pipe
            // sees it.
            const QString line = QString::fromUtf8(pending_.left(end)).trimmed();
            pending_.remove(0, end + 1);
            const QString answer = kv480::sim::BenchCommand(session_, line);
            if (!answer.isEmpty()) {
                std::printf("%s\n", answer.toUtf8().constData());
                std::fflush(stdout);
            }
        }
        // A line without its end that never stops growing is not a command.
        if (pending_.size() > 4096)
            pending_.clear();
    }

    // A reference, not a copy: in `main` the session is declared before the channel, so it
    // outlives it.
    TransmitterSession& session_;
    QSocketNotifier notifier_;
    QByteArray pending_;
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kv480-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KV480_VERSION));
    // The parser's own words (--help, a wrong option) in Portuguese, like everything else.
    kv480::InstallOwnPortugueseTexts();

    Options o;
    o.parser.setApplicationDescription(QStringLiteral(
        "Transmissor KV-480 simulado num pseudo-terminal. A primeira linha da saída é o "
        "caminho do dispositivo a abrir no terminal; encerra com SIGTERM ou Ctrl+C."));
    o.parser.addHelpOption();
    o.parser.addVersionOption();
    o.Add("sensor-fault", "Responde às leituras com a falha de sensor (BA F7).");
    o.Add("output-fault", "Envia a falha de saída (BA F6) depois de cada leitura.");
    o.Add("uncalibrated", "Saída sem calibração (contagem máxima 0).");
    o.Add("silent", "Não responde a nada. SIGUSR1 liga e desliga o silêncio a qualquer momento.");
    o.Add("corrupt-every", "Estraga a soma de verificação de cada N-ésimo quadro.", "N");
    o.Add("split", "Envia os quadros em pedaços de N bytes.", "N");
    o.Add("split-delay", "Pausa entre os pedaços, em ms (padrão 16).", "MS");
    o.Add("garbage", "Envia N bytes de ruído depois de cada quadro.", "N");
    o.Add("join-every", "Cada N-ésima resposta espera a seguinte e as duas saem numa só escrita.",
          "N");
    o.Add("unplug-after", "Desconecta o dispositivo MS ms depois do primeiro byte recebido.", "MS");
    o.Add("record",
          "Grava cada byte recebido numa linha: milissegundos desde o início e o byte em "
          "hexadecimal. A primeira linha, \"# 0 = T ms\", dá o início no relógio monotônico "
          "do sistema.",
          "ARQUIVO");
    o.Add("reply-delay", "Tempo de resposta do transmissor, em ms (padrão 15).", "MS");
    o.Add("start", "Temperatura inicial do sensor, °C (padrão 25).", "C");
    o.Add("set-point", "Temperatura para a qual o sensor tende, °C (padrão 150).", "C");
    o.Add("settling", "Constante de tempo da aproximação, s (padrão 60).", "S");
    o.Add("noise", "Ruído máximo da leitura, °C (padrão 0.05).", "C");
    o.Add("sensor", "Código do sensor 0-4 (padrão 1, termopar K).", "CÓDIGO");
    o.Add("output", "Código da saída 0-1 (padrão 0, 4-20 mA).", "CÓDIGO");
    o.Add("zero", "Início da faixa, °C (padrão 0).", "C");
    o.Add("span", "Fim da faixa, °C (padrão 400).", "C");
    o.Add("seed", "Semente do ruído (padrão 480).", "N");
    o.Add("output-offset", "Erro de offset do estágio de saída, % do span da saída (padrão 0.125).",
          "PCT");
    o.Add("output-gain-error", "Erro de ganho do estágio de saída, % (padrão 0.3).", "PCT");
    o.Add("input",
          "Temperatura do calibrador na entrada desde o início, °C (padrão: o sensor aquece "
          "como em --start e --set-point).",
          "C");
    o.Add("input-settling",
          "Constante de tempo com que o sensor segue a temperatura da entrada (banho, "
          "calibrador), s (padrão 0: de imediato).",
          "S");
    o.Add("input-offset",
          "Erro de entrada desta unidade, °C, somado à temperatura do sensor na leitura e na "
          "saída (padrão 0).",
          "C");
    o.parser.setApplicationDescription(o.parser.applicationDescription() + QStringLiteral("\n\n") +
                                       CommandChannelHelp());
    o.parser.addOptions(o.all);
    // `process` exits by itself on --help, --version or an unknown option, before any setup below.
    o.parser.process(app);

    TransmitterSetup setup;
    setup.uncalibrated = o.parser.isSet("uncalibrated");
    // Each fallback is the default already held in `setup`, so an unset option leaves that default
    // unchanged.
    setup.replyDelayMs = o.Integer("reply-delay", setup.replyDelayMs, 0, 60000);
    setup.startTemperature = o.Number("start", setup.startTemperature, -273, 2000);
    setup.setPoint = o.Number("set-point", setup.setPoint, -273, 2000);
    setup.settlingSeconds = o.Number("settling", setup.settlingSeconds, 0, 1e6);
    setup.noise = o.Number("noise", setup.noise, 0, 100);
    setup.sensorType = quint8(o.Integer("sensor", setup.sensorType, 0, 4));
    setup.outputType = quint8(o.Integer("output", setup.outputType, 0, 1));
    setup.rangeZero = qint16(o.Integer("zero", setup.rangeZero, -32768, 32767));
    setup.rangeSpan = qint16(o.Integer("span", setup.rangeSpan, -32768, 32767));
    // The seed passes through `Integer`, so it is limited to 0..2147483647 rather than the full
    // unsigned range.
    setup.seed = unsigned(o.Integer("seed", int(setup.seed), 0, 2147483647));
    setup.outputOffsetPercent = o.Number("output-offset", setup.outputOffsetPercent, -10, 10);
    setup.outputGainErrorPercent =
        o.Number("output-gain-error", setup.outputGainErrorPercent, -10, 10);
    // The setup's input temperature is touched only when the option is given. The fallback 0 is
    // never used, because `Number` is reached only after `isSet`.
    if (o.parser.isSet("input"))
        setup.inputTemperature = o.Number("input", 0, -273, 2000);
    setup.inputSettlingSeconds = o.Number("input-settling", setup.inputSettlingSeconds, 0, 1e6);
    setup.inputOffset = o.Number("input-offset", setup.inputOffset, -100, 100);

    TransmitterSession session(setup);
    // A reference into the session's model: the SIGUSR1 handler below flips `silent` on this same
    // object while the program runs.
    kv480::sim::Faults& faults = session.LineFaults();
    faults.sensorFault = o.parser.isSet("sensor-fault");
    faults.outputFault = o.parser.isSet("output-fault");
    faults.silent = o.parser.isSet("silent");
    faults.corruptEvery = o.Integer("corrupt-every", 0, 0, 1000000);
    faults.splitSize = o.Integer("split", 0, 0, 1000);
    faults.splitDelayMs = o.Integer("split-delay", faults.splitDelayMs, 0, 60000);
    faults.garbageBytes = o.Integer("garbage", 0, 0, 1000);
    faults.unplugAfterMs = o.Integer("unplug-after", -1, 0, 86400000);
    faults.joinEvery = o.Integer("join-every", 0, 0, 1000000);

    QFile record;
    if (o.parser.isSet("record")) {
        record.setFileName(o.parser.value("record"));
        if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            Fail(QStringLiteral("não foi possível criar %1: %2")
                     .arg(record.fileName(), record.errorString()));
    }

    // Raw from the start: every byte value passes unchanged, nothing is echoed. Keeping
    // the slave open here lets the terminal close and open it again without a hang-up.
    int master = -1;
    // `openpty` writes the slave's name into `path`. The raw termios makes every byte pass
    // unchanged, nothing is echoed, and the line is set to 19200 baud.
    int slave = -1;
    char path[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B19200);
    cfsetospeed(&raw, B19200);
    if (openpty(&master, &slave, path, &raw, nullptr) != 0)
        Fail(QStringLiteral("openpty falhou: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    // A non-blocking master keeps both the read in the notifier and `WriteAll` from ever blocking
    // the event loop.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // The device path is printed and flushed before anything else on standard output, so a parent
    // process can take the first line and connect.
    std::printf("%s\n", path);
    std::fflush(stdout);
    std::fprintf(stderr, "kv480-sim: transmissor simulado em %s\n", path);

    // The pipe exists before any handler is installed, so `OnSignal` never writes to -1.
    if (pipe(signalPipe) != 0)
        Fail(QStringLiteral("pipe falhou"));
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGUSR1, OnSignal);
    // With SIGPIPE ignored, writes to a closed standard output fail with EPIPE instead of killing
    // the program.
    std::signal(SIGPIPE, SIG_IGN);
    QSocketNotifier stop(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        // One byte is consumed per activation. Anything other than 'u', including a failed read,
        // quits.
        if (read(signalPipe[0], &byte, 1) == 1 && byte == 'u') {
            faults.silent = !faults.silent;
            std::fprintf(stderr, "kv480-sim: %s\n", faults.silent ? "em silêncio" : "respondendo");
            return;
        }
        QCoreApplication::quit();
    });

    // Arrival times count from here; the record's first line says where this lies on the
    // system's monotonic clock, so a test can set them beside the times of its own sending.
    using Milliseconds = std::chrono::duration<double, std::milli>;
    // `started` anchors both the record header and every arrival time. The header holds `started`
    // in milliseconds on the steady clock, with three decimals.
    const auto started = std::chrono::steady_clock::now();
    if (record.isOpen()) {
        record.write("# 0 = " +
                     QByteArray::number(Milliseconds(started.time_since_epoch()).count(), 'f', 3) +
                     " ms\n");
        record.flush();
    }
    QSocketNotifier readable(master, QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, &app, [&] {
        char buffer[512];
        const ssize_t n = read(master, buffer, sizeof buffer);
        // A zero-byte read just returns. A hard error, such as EIO while no slave is open,
        // disables the notifier for 50 ms so it does not fire again at once.
        if (n <= 0) {
            // No slave side at the moment: look again a little later instead of spinning.
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                readable.setEnabled(false);
                QTimer::singleShot(50, &app, [&] { readable.setEnabled(true); });
            }
            return;
        }
        // Each byte gets its own record line, and all bytes of one read share that read's time,
        // for example "12.345 0A" for a line feed. The record is flushed before the session sees
        // the bytes.
        const QByteArray bytes(buffer, n);
        if (record.isOpen()) {
            const QByteArray at = QByteArray::number(
                Milliseconds(std::chrono::steady_clock::now() - started).count(), 'f', 3);
            for (char c : bytes)
                record.write(at + ' ' + QByteArray(1, c).toHex().toUpper() + '\n');
            record.flush();
        }
        session.Receive(bytes);
    });
    // The session emits `Send` only from its timers, so each write to the master runs from the
    // event loop, never inside `Receive`.
    QObject::connect(&session, &TransmitterSession::Send, &app,
                     [&](const QByteArray& bytes) { WriteAll(master, bytes); });
    // The unplug fault ends the event loop, which closes both pseudo-terminal ends below.
    QObject::connect(&session, &TransmitterSession::Unplugged, &app, [&] {
        std::fprintf(stderr, "kv480-sim: dispositivo desconectado\n");
        QCoreApplication::quit();
    });

    CommandChannel commands(session);

    // The notifier is disabled before `close(master)`, so it cannot fire on a closed descriptor.
    // The slave closes last.
    const int result = QCoreApplication::exec();
    readable.setEnabled(false);
    close(master);
    close(slave);
    return result;
}
