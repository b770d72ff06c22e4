#pragma once

#include <QString>
#include <exception>
#include <optional>

#include "sampling/ConsoleColour.h"
#include "sampling/Error.h"
#include "ui/Prompter.h"

namespace kv480 {

/// `AppTitle`: the main window's caption and the caption of every message box.
inline const QString AppTitle = QStringLiteral("KV-480 Terminal v1.0");

/// The operator's side of the terminal as a dialog sees it: console and run log lines,
/// message boxes captioned with the program's title, questions, file names chosen in the
/// folder used last, and the error guard. Dialogs receive this instead of the main window.
class Operator {
public:
    virtual ~Operator() = default;

    /// `WriteLog`: a time-stamped console line in `colour`, mirrored to the run log.
    virtual void WriteLog(const QString& text, TColor colour) = 0;
    /// `DisplayMessage`: a message box captioned with the program's title; the button
    /// pressed, 0 on failure.
    virtual int DisplayMessage(const QString& text, int buttons, int icon) = 0;
    /// "Erro: " + `message` in a box and on the console in red.
    virtual void ReportError(const QString& message) = 0;
    /// The operator's choice of a file to read or to write; the dialog opens in the folder
    /// used last, and the folder of the file chosen is remembered.
    virtual std::optional<QString> AskOpenFileName(Prompter::FileDialog dialog) = 0;
    virtual std::optional<QString> AskSaveFileName(Prompter::FileDialog dialog) = 0;
    /// The boxes and dialogs themselves, for what the calls above do not cover (colours,
    /// typed texts, a caption of the dialog's own).
    virtual Prompter& Prompts() = 0;

    /// `ErrorGuard`: runs `work`; an error is reported as `ReportError` does.
    template <class Work>
    void ErrorGuard(Work&& work) {
        try {
            work();
        } catch (const std::exception& e) {
            ReportError(ErrorMessage(e));
        }
    }
};

}  // namespace kv480
