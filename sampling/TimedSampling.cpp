/*
 * Fixed Portuguese console and refusal texts for timed sampling, plus a counter of sample-timer
 * ticks still waiting for an answer. The counter lives in TerminalState and reports once every
 * UnansweredReadsWarning ticks.
 */
#include "sampling/TimedSampling.h"

#include "sampling/Clock.h"

namespace kv480 {

QString IntervalTooShortText() {
    return QStringLiteral(
        "Valor do intervalo entre amostras é menor que o mínimo de 300 ms.\nDigite um valor "
        "maior ou igual a 500 ms.");
}

QString ConnectionWarningText() {
    return QStringLiteral("Erro: Verifique a conexão com o KV-480.");
}

QString SamplingStalledText() {
    return QStringLiteral(
        "Erro: Nenhuma amostra foi pedida ao KV-480 em dois intervalos; a amostragem foi "
        "interrompida.");
}

QString SamplingStartedText(const QDateTime& now) {
    return QStringLiteral("Amostragem iniciada em ") + TimeText(now) + QLatin1Char(' ') +
           DateText(now);
}

QString SamplingStoppedText(const QDateTime& now) {
    return QStringLiteral("Amostragem interrompida em ") + TimeText(now) + QLatin1Char(' ') +
           DateText(now);
}

bool CountUnansweredRead(TerminalState& state) {
    ++state.UnansweredReads;
    // With the warning at 10, ticks 1 to 9 return false and tick 10 returns true and resets the
    // count to 0. While no answer comes, the warning repeats every tenth tick.
    if (state.UnansweredReads < UnansweredReadsWarning)
        return false;
    state.UnansweredReads = 0;
    return true;
}

}  // namespace kv480
