#pragma once

#include <QColor>
#include <QString>
#include <optional>

class QWidget;

namespace kv480 {

/// Everything that asks the operator something: message boxes, file names, colours.
/// The terminal uses message boxes and dialogs; tests script the answers and read back
/// exactly what was asked.
class Prompter {
public:
    /// Button sets and icons as the flag values the terminal has always used.
    enum Buttons { OkButton = 0, YesNoCancelButtons = 3, YesNoButtons = 4 };
    enum Icon { NoIcon = 0, ErrorIcon = 16, QuestionIcon = 32, InformationIcon = 64 };
    /// What the operator pressed; 0 when the box could not be shown.
    enum Result { Failed = 0, OkPressed = 1, CancelPressed = 2, YesPressed = 6, NoPressed = 7 };

    struct FileDialog {
        QString title;
        QString filter;         ///< Qt filter list, ";;" between entries
        int filterIndex = 0;    ///< the entry selected when the dialog opens
        QString defaultSuffix;  ///< without the dot
        QString initialName;
        bool confirmOverwrite = true;
        QString folder;  ///< where the dialog opens; empty: the working folder
    };

    virtual ~Prompter() = default;

    virtual int Message(const QString& text, const QString& caption, int buttons, int icon) = 0;
    virtual std::optional<QString> OpenFileName(const FileDialog& dialog) = 0;
    virtual std::optional<QString> SaveFileName(const FileDialog& dialog) = 0;
    virtual std::optional<QColor> PickColor(const QString& title) = 0;
    /// A free text, for a typed device path.
    virtual std::optional<QString> AskText(const QString& title, const QString& label,
                                           const QString& initial) = 0;
};

/// The operator's real dialogs, parented to the window that is active.
class QtPrompter final : public Prompter {
public:
    int Message(const QString& text, const QString& caption, int buttons, int icon) override;
    std::optional<QString> OpenFileName(const FileDialog& dialog) override;
    std::optional<QString> SaveFileName(const FileDialog& dialog) override;
    std::optional<QColor> PickColor(const QString& title) override;
    std::optional<QString> AskText(const QString& title, const QString& label,
                                   const QString& initial) override;
};

}  // namespace kv480
