/*
 * Implements the device commands ports, read, config and program. Each one parses its options and
 * opens a ToolTransmitter on the port. It then sends a one-byte command or a programming frame
 * through Exchange and prints what the terminal state and view hold, as text or as one JSON line.
 * Exchange receives a predicate that decides which incoming batch ends the wait; when no answer
 * comes, FailExchange maps the reply's flags to an exit status. Program checks its values before
 * the port is opened, then reads the configuration back and compares it.
 */
#include <QJsonArray>
#include <QJsonObject>

#include "link/PortList.h"
#include "link/Protocol.h"
#include "link/TransmitterConfig.h"
#include "sampling/NumberPicture.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Ctl.h"
#include "tools/ToolTransmitter.h"

namespace kv480::ctl {

namespace {

constexpr int DefaultTimeoutMs = 2000;
// Timeouts are in milliseconds; the longest accepted is ten minutes.
constexpr int LongestTimeoutMs = 600000;

// Its option list must stay in step with the device option table built in DeviceCommands.
const char* const ReadHelp =
    "Uso: kv480ctl read --port PORTA [--json] [--timeout MS]\n"
    "\n"
    "Pede uma amostra ao KV-480 e mostra a leitura como o terminal: sensor, temperatura,\n"
    "sinal e nível da saída, temperatura do circuito, intervalo de operação e contagens.\n"
    "\n"
    "  --port PORTA    a porta serial (/dev/ttyUSB0, COM3, o caminho de um pseudo-terminal)\n"
    "  --json          um objeto JSON numa linha\n"
    "  --timeout MS    quanto esperar pela resposta (padrão 2000)\n"
    "  --help          mostra esta ajuda";

const char* const ConfigHelp =
    "Uso: kv480ctl config --port PORTA [--json] [--timeout MS]\n"
    "\n"
    "Lê a configuração do KV-480: sensor, saída, Zero, Span e calibração da saída.\n"
    "\n"
    "  --port PORTA    a porta serial\n"
    "  --json          um objeto JSON numa linha\n"
    "  --timeout MS    quanto esperar pela resposta (padrão 2000)\n"
    "  --help          mostra esta ajuda";

const char* const ProgramHelp =
    "Uso: kv480ctl program --port PORTA --sensor J|K|PT100-2|PT100-3 --output 4-20mA|0-10V\n"
    "                      --zero Z --span S [--json] [--timeout MS]\n"
    "\n"
    "Programa o KV-480 e lê de volta a configuração. Zero e Span vão de 0 a 1000 °C e o\n"
    "Zero precisa ser menor que o Span; com valores fora disso nada é enviado.\n"
    "\n"
    "  --port PORTA      a porta serial\n"
    "  --sensor SENSOR   J (termopar J), K (termopar K), PT100-2 ou PT100-3 (fios)\n"
    "  --output SAÍDA    4-20mA ou 0-10V\n"
    "  --zero Z          temperatura de 0% da saída, °C\n"
    "  --span S          temperatura de 100% da saída, °C\n"
    "  --json            a configuração lida como um objeto JSON numa linha\n"
    "  --timeout MS      quanto esperar por cada resposta (padrão 2000)\n"
    "  --help            mostra esta ajuda";

const char* const PortsHelp =
    "Uso: kv480ctl ports [--json]\n"
    "\n"
    "Lista as portas seriais do sistema, com nome e descrição. Pseudo-terminais não\n"
    "aparecem na lista, mas podem ser usados pelo caminho.\n"
    "\n"
    "  --json    um objeto JSON numa linha\n"
    "  --help    mostra esta ajuda";

// Transmitter commands are single bytes, sent as a one-byte array.
QByteArray OneByte(quint8 b) {
    return QByteArray(1, char(b));
}

// An unknown sensor code has no short name, so JSON gets null rather than an empty string.
QJsonValue SensorNameOrNull(int sensorType) {
    const QString name = SensorShortName(sensorType);
    return name.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(name);
}

struct DeviceOptions {
    QString port;
    bool json = false;
    int timeoutMs = DefaultTimeoutMs;
};

// A missing --port throws a usage failure before anything is opened. The timeout defaults to 2000
// and must lie in 1..600000.
DeviceOptions ReadDeviceOptions(const Arguments& a) {
    DeviceOptions o;
    o.port = a.Required("port");
    o.json = a.Has("json");
    o.timeoutMs = a.Integer("timeout", DefaultTimeoutMs, 1, LongestTimeoutMs);
    return o;
}

// Why an exchange brought nothing to show; throws.
[[noreturn]] void FailExchange(const Reply& reply, bool faultReported, int timeoutMs) {
    // The cases are checked in this order: fault, garbled, lost, silence. A fault already shown in
    // the view leaves the message empty and only sets status 1.
    if (faultReported)
        throw Failure{ExitFailed, QString()};
    if (reply.garbled) {
        throw Failure{ExitFailed, QStringLiteral("Erro: O KV-480 respondeu com um quadro "
                                                 "corrompido (soma de verificação incorreta ou "
                                                 "quadro incompleto).")};
    }
    if (reply.lost)
        throw Failure{ExitPortFailed, QStringLiteral("Problema na conexão USB.")};
    throw Failure{ExitNoAnswer, QStringLiteral("Erro: O KV-480 não respondeu em %1 ms. "
                                               "Verifique a conexão com o KV-480.")
                                    .arg(timeoutMs)};
}

// The transmitter's configuration as the terminal state holds it, in JSON members.
JsonLine& AddConfiguration(JsonLine& line, const TerminalState& s) {
    // JsonLine keeps insertion order, so consumers always see these members in this sequence.
    return line.Add("output_min", qint64(s.OutputMinCount))
        .Add("output_max", qint64(s.OutputMaxCount))
        .Add("zero", s.RangeZero)
        .Add("span", s.RangeSpan)
        .Add("sensor_type", s.SensorType)
        .Add("sensor", SensorNameOrNull(s.SensorType))
        .Add("output_type", s.OutputType);
}

void PrintConfiguration(const TerminalState& s, bool json) {
    if (json) {
        JsonLine line;
        PrintOut(AddConfiguration(line, s).Text());
        return;
    }
    PrintOut(QStringLiteral("Sensor: ") + SensorText(s.SensorType));
    PrintOut(QStringLiteral("Sinal de Saída: ") + OutputTypeText(s.OutputType));
    PrintOut(QStringLiteral("Zero: %1 °C").arg(s.RangeZero));
    PrintOut(QStringLiteral("Span: %1 °C").arg(s.RangeSpan));
    PrintOut(QStringLiteral("Calibração da saída: mínima %1, máxima %2")
                 .arg(s.OutputMinCount)
                 .arg(s.OutputMaxCount));
}

// Asks for the configuration and waits for it.
void ReadConfiguration(ToolTransmitter& device, int timeoutMs) {
    // The console line count before the request marks where to look for red lines, so only faults
    // raised by this exchange count.
    const qsizetype firstLine = device.View().lines.size();
    const Reply reply =
        Exchange(device.Session(), OneByte(ReadConfigCommand), 0, IsConfigBatch, timeoutMs);
    if (!reply.answered)
        FailExchange(reply, device.View().RedSince(firstLine), timeoutMs);
}

// The index of the choice `option` names, told apart without regard to case or blanks.
int Choice(const Arguments& a, const char* option, const QStringList& names) {
    // Blanks are removed and case is ignored, so "4-20 ma" matches "4-20mA". The returned index is
    // the code RunProgram passes on for the sensor or output.
    auto key = [](QString text) { return text.remove(QLatin1Char(' ')).toUpper(); };
    const QString given = a.Required(option);
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (key(names[i]) == key(given))
            return int(i);
    }
    // Fail never returns, so the function needs no value after the loop.
    a.Fail(QStringLiteral("--%1 aceita %2, não '%3'")
               .arg(QLatin1String(option), names.join(QStringLiteral(", ")), given));
}

int RangeValue(const Arguments& a, const char* option) {
    const qint64 value = a.WholeNumber(option);
    // WholeNumber has already refused non-numbers. A number outside the limits gets
    // RangeRefusedText followed by the option, the value and the bounds, as a usage failure.
    if (value < RangeLimitLow || value > RangeLimitHigh) {
        throw Failure{ExitUsage, RangeRefusedText() + QStringLiteral("\n--%1 %2: Zero e Span vão "
                                                                     "de %3 a %4 °C.")
                                                          .arg(QLatin1String(option))
                                                          .arg(value)
                                                          .arg(RangeLimitLow)
                                                          .arg(RangeLimitHigh)};
    }
    return int(value);
}

}  // namespace

QString SensorText(int sensorType) {
    const QString name = SensorShortName(sensorType);
    // An unknown code shows as, for example, "código 7".
    return name.isEmpty() ? QStringLiteral("código %1").arg(sensorType) : name;
}

QString OutputTypeText(int outputType) {
    // Codes 0 and 1 are the indices of the two --output choices that program accepts.
    switch (outputType) {
        case 0:
            return QStringLiteral("4-20 mA");
        case 1:
            return QStringLiteral("0-10 V");
        default:
            return QStringLiteral("código %1").arg(outputType);
    }
}

int RunPorts(const Arguments& a) {
    const QList<PortInfo> ports = AvailablePorts();
    // JSON mode prints one object with a "ports" array of name and description pairs, empty when
    // no port is found.
    if (a.Has("json")) {
        QJsonArray list;
        for (const PortInfo& p : ports)
            list.append(QJsonObject{{"name", p.name}, {"description", p.description}});
        PrintOut(JsonLine().Add("ports", list).Text());
        return ExitDone;
    }
    // Only text mode announces that no port was found.
    if (ports.isEmpty())
        PrintOut(QStringLiteral("Nenhuma porta serial encontrada."));
    for (const PortInfo& p : ports) {
        // A port without a description is printed by name alone.
        PrintOut(p.description.isEmpty() ? p.name : p.name + QStringLiteral(" - ") + p.description);
    }
    return ExitDone;
}

int RunRead(const Arguments& a) {
    const DeviceOptions o = ReadDeviceOptions(a);
    // Room for a few readings: a second one on the line is shown, never refused as too many.
    ToolTransmitter device(o.port, 16, SystemDecimalSeparator());
    device.View().logSamples = true;
    device.Open();

    const TerminalState& s = device.State();
    const ToolView& view = device.View();
    // The wait ends once a sample has been counted, a status batch arrives, or an output or sensor
    // fault reply comes in. A fault thus ends the wait early instead of running to the timeout.
    const auto isAnswer = [&](const QByteArray& batch) {
        const quint8 code = ReplyCodeOf(batch);
        return s.SampleCount > 0 || IsStatusBatch(batch) || code == OutputFaultReply ||
               code == SensorFaultReply;
    };
    const Reply reply =
        Exchange(device.Session(), OneByte(ReadSampleCommand), 0, isAnswer, o.timeoutMs);
    // A fault, a refused reading or a failed conversion is on standard error already.
    const bool fault = view.RedSince(0);
    // Without a sample or with a fault, FailExchange tells a fault, a garbled frame, a lost port
    // and silence apart.
    if (s.SampleCount == 0 || fault)
        FailExchange(reply, fault, o.timeoutMs);

    const double v = double(s.OutputCount);
    // Only codes 0 and 1 have a signal unit. For any other code, JSON gets null signal fields and
    // the text omits the signal and level lines.
    const bool knownOutput = s.OutputType == 0 || s.OutputType == 1;
    if (o.json) {
        JsonLine line;
        // Readings are held in thousandths: 25340 becomes 25.34 °C.
        line.Add("sensor_c", s.SensorMilli / 1000.0)
            .Add("circuit_c", s.CircuitMilli / 1000.0)
            .Add("output_count", qint64(s.OutputCount));
        PrintOut(AddConfiguration(line, s)
                     .Add("signal",
                          OrNull(knownOutput ? std::optional(s.OutputSignal(v)) : std::nullopt))
                     .Add("signal_unit", knownOutput ? QJsonValue(OutputSignalUnit(s.OutputType))
                                                     : QJsonValue(QJsonValue::Null))
                     .Add("level_pct", OrNull(s.ShownOutputLevel(v)))
                     .Text());
        return ExitDone;
    }
    // Status panel 1 holds the sensor as the status bar shows it; when it is missing, the code's
    // name is used.
    const auto sensor = view.statusPanels.find(1);
    PrintOut(QStringLiteral("Sensor: ") +
             (sensor != view.statusPanels.end() ? sensor->second : SensorText(s.SensorType)));
    PrintOut(QStringLiteral("Temperatura Atual: ") + view.temperaturePanel);
    if (knownOutput) {
        PrintOut(QStringLiteral("Sinal de Saída: ") + view.signalPanel);
        PrintOut(QStringLiteral("Nível da Saída: ") + view.levelPanel);
    }
    // The sample's detail lines as the console shows them, without the closing rule.
    for (const ToolView::Line& line : view.lines) {
        if (line.colour == clBlue && !line.text.startsWith(QLatin1String("----")))
            PrintOut(line.text);
    }
    PrintOut(QStringLiteral("Contagem da saída: %1 (calibração: mínima %2, máxima %3)")
                 .arg(s.OutputCount)
                 .arg(s.OutputMinCount)
                 .arg(s.OutputMaxCount));
    return ExitDone;
}

int RunConfig(const Arguments& a) {
    const DeviceOptions o = ReadDeviceOptions(a);
    // Only the configuration is awaited here, so room for one reading is enough.
    ToolTransmitter device(o.port, 1, SystemDecimalSeparator());
    device.Open();
    ReadConfiguration(device, o.timeoutMs);
    PrintConfiguration(device.State(), o.json);
    return ExitDone;
}

int RunProgram(const Arguments& a) {
    const DeviceOptions o = ReadDeviceOptions(a);
    const int sensor = Choice(a, "sensor", {"J", "K", "PT100-2", "PT100-3"});
    const int output = Choice(a, "output", {"4-20mA", "0-10V"});
    const int zero = RangeValue(a, "zero");
    const int span = RangeValue(a, "span");
    // Values that ProgramRefusal refuses end with exit status 2 before the port is opened, so
    // nothing is sent.
    if (const auto refusal = TransmitterSession::ProgramRefusal(sensor, output, zero, span))
        throw Failure{ExitUsage, *refusal};

    ToolTransmitter device(o.port, 1, SystemDecimalSeparator());
    device.Open();
    TransmitterSession& session = device.Session();
    // From here on a programming is awaited; a confirmation at any other time is noise.
    session.AwaitConfirmation(ProgrammedReply, &session);
    const Reply programmed = Exchange(
        session, BuildProgramFrame(sensor, output, zero, span), ProgramBytePauseMs,
        [&](const QByteArray&) {
            return !session.Processor().AwaitingConfirmation(ProgrammedReply);
        },
        o.timeoutMs);
    if (!programmed.answered)
        FailExchange(programmed, false, o.timeoutMs);
    // The confirmation alone is not trusted: the configuration is read back and compared.
    ReadConfiguration(device, o.timeoutMs);
    const TerminalState& s = device.State();
    PrintConfiguration(s, o.json);
    // The configuration is printed before this check, so the mismatch error follows what the
    // device actually holds.
    if (s.SensorType != sensor || s.OutputType != output || s.RangeZero != zero ||
        s.RangeSpan != span) {
        throw Failure{ExitFailed, QStringLiteral("Erro: O KV-480 confirmou a programação, mas "
                                                 "a configuração lida de volta é outra.")};
    }
    return ExitDone;
}

QList<Command> DeviceCommands() {
    // Read and config share these options; program adds four value options, and ports takes only
    // --json. Every command allows 0 positionals, so any stray argument is a usage error.
    const std::vector<OptionSpec> device = {{"port", true}, {"json", false}, {"timeout", true}};
    std::vector<OptionSpec> program = device;
    program.insert(program.end(),
                   {{"sensor", true}, {"output", true}, {"zero", true}, {"span", true}});
    return {
        {"ports", "lista as portas seriais", PortsHelp, {{"json", false}}, 0, RunPorts},
        {"read", "lê uma amostra do KV-480", ReadHelp, device, 0, RunRead},
        {"config", "lê a configuração do KV-480", ConfigHelp, device, 0, RunConfig},
        {"program", "programa sensor, saída, Zero e Span do KV-480", ProgramHelp, program, 0,
         RunProgram},
    };
}

}  // namespace kv480::ctl
