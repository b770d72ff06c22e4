/*
 * Opens the records window on a store built from the chosen address and repeats as long as the
 * technician picks new records. If the store cannot be opened, the technician is asked whether to
 * change the address, and a choice accepted in the dialog is tried next. The window's settings
 * button closes the window after an accepted choice, and the loop reopens it on the new address.
 * Cancelling or declining ends the loop.
 */
#include "recordsui/RecordsWindow.h"

#include <memory>
#include <optional>

#include "records/RecordsSettings.h"
#include "recordsui/RecordsForm.h"
#include "recordsui/RecordsSettingsForm.h"
#include "ui/Operator.h"

namespace kv480 {

using namespace kv480::records;

void ShowRecordsWindow(Settings& settings, Prompter& prompter, const Clock& clock,
                       QWidget* parent) {
    // A choice made in the dialog this time, with a password typed but not kept; the
    // variable, when set, still decides.
    std::optional<StoreAddress> chosen;
    for (;;) {
        std::unique_ptr<RecordsStore> store;
        try {
            // When the environment variable is set, `ChosenStoreAddress` always decides and the
            // dialog's choice is ignored.
            const bool variable = !qEnvironmentVariable(RecordsVariable).isEmpty();
            store = std::make_unique<RecordsStore>(
                chosen && !variable ? *chosen : ChosenStoreAddress(settings), clock);
        } catch (const Error& e) {
            const int answer = prompter.Message(
                e.Message() + QStringLiteral("\n\nDeseja mudar onde ficam os registros?"), AppTitle,
                Prompter::YesNoButtons, Prompter::ErrorIcon);
            if (answer != Prompter::YesPressed)
                return;
            TRecordsSettingsForm dialog(settings, prompter, parent);
            if (dialog.exec() != QDialog::Accepted)
                return;
            chosen = dialog.Address();
            continue;
        }
        TRecordsForm form(*store, prompter, clock, parent);
        bool again = false;
        // The lambda captures locals by reference. They stay alive because it runs only during
        // `form.exec()`.
        QObject::connect(form.RecordsFormSettingsButton, &QPushButton::clicked, &form, [&] {
            TRecordsSettingsForm dialog(settings, prompter, &form);
            if (dialog.exec() != QDialog::Accepted)
                return;
            chosen = dialog.Address();
            again = true;
            // Closing the form with `again` set sends the loop back to build a new store from
            // `chosen`.
            form.accept();
        });
        form.exec();
        if (!again)
            return;
    }
}

void ShowRecordsSettings(Settings& settings, Prompter& prompter, QWidget* parent) {
    TRecordsSettingsForm dialog(settings, prompter, parent);
    dialog.exec();
}

}  // namespace kv480
