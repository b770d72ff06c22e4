#pragma once

#include <memory>

#include "device/AssistantRecords.h"
#include "records/RecordsStore.h"
#include "ui/Prompter.h"

namespace kv480 {

class RecordsSetupPanel;

/// The calibration assistant's records: the set-up panel over a records store, the event
/// begun when the run starts, completed and certified by "Emitir certificado", abandoned
/// when the run is given up.
class RecordsAssistant : public AssistantRecords {
public:
    /// Opens the records at `address`; records that cannot be opened leave the assistant
    /// with its typed set-up, and `Where()` says why.
    /// A calibration the records cannot take when it ends waits in a file in `keptFolder`.
    RecordsAssistant(const records::StoreAddress& address, const Clock& clock, Prompter& prompter,
                     QChar separator, const QString& keptFolder);
    /// A calibration still begun is abandoned: the instrument is not left blocked.
    ~RecordsAssistant() override;

    QWidget* SetupPanel() override;
    QString Where() const override { return where_; }
    Picked Pick(QChar separator) override;
    void Begin(const CalibrationSession& started) override;
    void BeginWithout() override;
    bool Begun() const override { return eventId_ != 0; }
    void Abandon() override;
    Certificate Issue(const CalibrationSession& results) override;
    int KeptCount() const override;
    void StoreKept(const std::function<void(const QString&)>& told) override;

    records::RecordsStore* Store() { return store_.get(); }
    RecordsSetupPanel* Panel() { return panel_; }
    qint64 EventId() const { return eventId_; }

private:
    std::unique_ptr<records::RecordsStore> store_;
    const Clock& clock_;
    Prompter& prompter_;
    QChar separator_;
    QString keptFolder_;
    QString where_;
    RecordsSetupPanel* panel_ = nullptr;
    QString technician_;
    QStringList standards_;
    qint64 eventId_ = 0;
    bool without_ = false;  ///< the calibration runs without the records
    std::optional<Certificate> issued_;
    /// This run's calibration, kept while the records failed.
    QString kept_;
};

}  // namespace kv480
