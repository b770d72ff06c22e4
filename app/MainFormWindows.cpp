#include <utility>

#include "app/AboutForm.h"
#include "app/MainForm.h"
#include "ui/ChartConfigForm.h"
#include "ui/SampleForm.h"
#include "ui/SkinsForm.h"

namespace kv480 {

namespace {

/// A fresh dialog each time, built from `args`, shown modally, known through `global` while
/// it is open and destroyed when it closes.
template <class Dialog, class... Args>
void ShowFresh(Dialog*& global, Args&&... args) {
    Dialog dialog(std::forward<Args>(args)...);
    global = &dialog;
    struct Forget {
        Dialog*& global;
        ~Forget() { global = nullptr; }
    } forget{global};
    dialog.exec();
}

}  // namespace

void TMainForm::MainFormSamplesButtonClick() {
    ErrorGuard([&] { AmostrasMenuClick(); });
}

void TMainForm::AmostrasMenuClick() {
    ErrorGuard([&] { ShowFresh(SampleForm, *this, State(), Chart(), this); });
}

void TMainForm::ChartConfigMenuClick() {
    ErrorGuard([&] { SeriesConfig(); });
}

void TMainForm::SeriesConfig() {
    ShowFresh(ChartConfigForm, *this, Chart(), Store(), this);
}

void TMainForm::Aparncia1Click() {
    ErrorGuard([&] { SoftwareSkins(); });
}

void TMainForm::SoftwareSkins() {
    ShowFresh(SkinsForm, *this, Store(), this);
}

void TMainForm::AboutMenuClick() {
    ErrorGuard([&] { ShowFresh(AboutForm, this); });
}

}  // namespace kv480
