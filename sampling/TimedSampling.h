#pragma once

#include <QDateTime>
#include <QString>

#include "sampling/TerminalState.h"

namespace kv480 {

/// The shortest interval timed sampling accepts, in milliseconds.
inline constexpr int ShortestSampleInterval = 500;
/// Unanswered ticks of the sample timer that raise the connection warning.
inline constexpr int UnansweredReadsWarning = 10;

/// The refusal of an interval below `ShortestSampleInterval`, two lines.
QString IntervalTooShortText();
/// The red console line after `UnansweredReadsWarning` ticks without an answer.
QString ConnectionWarningText();
/// The red console line when timed sampling has sent no request for two intervals.
QString SamplingStalledText();
/// "Amostragem iniciada em " and "Amostragem interrompida em " with the time and date.
QString SamplingStartedText(const QDateTime& now);
QString SamplingStoppedText(const QDateTime& now);

/// One tick of the sample timer counts its read as unanswered until a status frame arrives;
/// true when the count reaches the warning, which starts the count again.
bool CountUnansweredRead(TerminalState& state);

}  // namespace kv480
