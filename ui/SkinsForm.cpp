/*
 * The theme dialog: a combo box lists each ThemeTable row in table order, so a list position is
 * the value stored under "SK". Each programmatic show reads "SK" and selects that row. Apply
 * applies the selected row's theme and writes its position back. Both steps run inside the
 * operator's ErrorGuard, and a failed theme is reported through the operator's prompts.
 */
#include "ui/SkinsForm.h"

#include <QComboBox>
#include <QShowEvent>
#include <QVBoxLayout>

#include "files/Settings.h"
#include "ui/DialogParts.h"
#include "ui/Operator.h"
#include "ui/Themes.h"

namespace kv480 {

TSkinsForm* SkinsForm = nullptr;

TSkinsForm::TSkinsForm(Operator& operatorSide, Settings& settings, QWidget* parent)
    : QDialog(parent, SystemMenuOnlyFlags), operator_(operatorSide), settings_(settings) {
    setObjectName(QStringLiteral("SkinsForm"));
    setWindowTitle(QStringLiteral("Aparência"));

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(3, 6, 3, 6);
    v->setSpacing(4);
    SkinsFormSkinsComboBox = new QComboBox(this);
    SkinsFormSkinsComboBox->setObjectName(QStringLiteral("SkinsFormSkinsComboBox"));
    SkinsFormSkinsComboBox->setToolTip(QStringLiteral("Seleciona o tema do aplicativo"));
    SkinsFormSkinsComboBox->setEditable(false);
    for (const ThemeRow& row : ThemeTable)
        SkinsFormSkinsComboBox->addItem(QString::fromUtf8(row.listText));
    // Nothing is selected until FormShow puts in the stored choice.
    SkinsFormSkinsComboBox->setCurrentIndex(-1);
    SkinsFormSkinsComboBox->setMinimumWidth(178);
    SkinsFormSkinsComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    v->addWidget(SkinsFormSkinsComboBox);

    SkinsFormApplyButton = MakeNamedButton(this, "SkinsFormApplyButton", QStringLiteral("Aplicar"),
                                           QStringLiteral("Aplica o tema selecionado"));
    SkinsFormCloseButton = MakeNamedButton(this, "SkinsFormCloseButton", QStringLiteral("Fechar"),
                                           QStringLiteral("Fechar"));
    FinishSmallDialog(this, v, SkinsFormApplyButton, SkinsFormCloseButton, QSize(184, 89));

    connect(SkinsFormApplyButton, &QPushButton::clicked, this,
            &TSkinsForm::SkinsFormApplyButtonClick);
    connect(SkinsFormCloseButton, &QPushButton::clicked, this,
            &TSkinsForm::SkinsFormCloseButtonClick);
}

void TSkinsForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimised window;
    // skipping them keeps a selection that has not been applied yet.
    if (!event->spontaneous())
        FormShow();
}

void TSkinsForm::FormShow() {
    operator_.ErrorGuard([&] {
        int index = -1;
        if (auto stored = settings_.ReadInteger(QStringLiteral("SK"))) {
            // A stored value outside the table, such as 9 with nine rows, leaves the index at -1,
            // so nothing is selected.
            if (*stored >= 0 && *stored < int(ThemeTable.size()))
                index = *stored;
        }
        SkinsFormSkinsComboBox->setCurrentIndex(index);
    });
}

void TSkinsForm::SkinsFormApplyButtonClick() {
    operator_.ErrorGuard([&] {
        const int index = SkinsFormSkinsComboBox->currentIndex();
        // With nothing selected (-1), no theme is applied and no message is shown.
        if (index >= 0 && index < int(ThemeTable.size()) && !ApplyTheme(index)) {
            // The look stays as it was; the choice is still remembered.
            operator_.Prompts().Message(
                ThemeFailureMessage(QString::fromUtf8(ThemeTable[std::size_t(index)].style)),
                AppTitle, Prompter::OkButton, Prompter::ErrorIcon);
        }
        // An empty selection is stored as -1, which FormShow later reads as nothing selected.
        settings_.WriteInteger(QStringLiteral("SK"), index < 0 ? -1 : index);
    });
}

void TSkinsForm::SkinsFormCloseButtonClick() {
    close();
}

}  // namespace kv480
