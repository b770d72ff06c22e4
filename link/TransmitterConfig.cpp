/*
 * Supplies the texts and frames the configuration and output adjustment dialogs work with: the
 * sensor and output lists, whose positions are the transmitter's type codes, the question asked
 * before programming, the output level as a percent, the end labels of each output type and the
 * pair of point frames. Each function stands alone and keeps no state.
 */
#include "link/TransmitterConfig.h"

#include "link/Protocol.h"
#include "sampling/NumberPicture.h"

namespace kv480 {

QStringList SensorChoices() {
    return {QStringLiteral("Termopar J"), QStringLiteral("Termopar K"),
            QStringLiteral("PT100 2 Fios"), QStringLiteral("PT100 3 Fios")};
}

QStringList OutputChoices() {
    return {QStringLiteral("4-20 mA"), QStringLiteral("0-10 V")};
}

QString ProgramConfirmation(const QString& sensor, const QString& zero, const QString& span,
                            const QString& output) {
    return QStringLiteral("Programar a configuração abaixo?\n\nSensor: ") + sensor +
           QStringLiteral("\nZero: ") + zero + QStringLiteral(" °C") + QStringLiteral("\nSpan: ") +
           span + QStringLiteral(" °C") + QStringLiteral("\nSinal de Saída: ") + output;
}

// Percent of the full 0 to 4096 count scale: 2048 counts gives 50, which the picture "00.0" then
// formats with the separator passed in.
QString OutputLevelText(double count, QChar separator) {
    return QStringLiteral("Nível: ") +
           Picture(count / OutputPointMaxCount * 100.0, "00.0", separator) + QLatin1Char('%');
}

QStringList OutputEndLabels(int outputType) {
    switch (outputType) {
        case 0:
            return {QStringLiteral("4 mA"), QStringLiteral("20 mA")};
        case 1:
            return {QStringLiteral("0 V"), QStringLiteral("10 V")};
        default:
            return {};
    }
}

QByteArray OutputPointFrames(int outputType, quint16 low, quint16 high) {
    if (outputType != 0 && outputType != 1)
        return {};
    // Selectors go in pairs by output type: type 0 names its points 0 and 1, type 1 names them 2
    // and 3, and the low point always takes the even selector and goes first.
    const auto first = quint8(outputType * 2);
    return BuildOutputPointFrame(first, low) + BuildOutputPointFrame(quint8(first + 1), high);
}

}  // namespace kv480
