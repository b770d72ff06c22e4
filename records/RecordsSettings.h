#pragma once

#include <QString>

#include "files/Settings.h"
#include "records/StoreAddress.h"

namespace kv480::records {

/// The settings value that says where the records are, as `StoreAddress::Url()` writes it:
/// never with a password.
inline constexpr char RecordsSetting[] = "Records";

/// Where the terminal and kv480ctl find the records: `given` (kv480ctl's --records) when it
/// is not empty, else KV480_RECORDS, else the "Registros" settings, else the SQLite file in
/// the user's data folder. Throws `RecordsError` (Invalid) for an address that cannot be read.
StoreAddress ChosenStoreAddress(const Settings& settings, const QString& given = {});

/// The address the "Registros" settings hold, or the default file.
StoreAddress SavedStoreAddress(const Settings& settings);

/// Keeps `address` in the settings without its password. Throws `Error`.
void SaveStoreAddress(Settings& settings, const StoreAddress& address);

/// The password file the PostgreSQL client library reads by itself: PGPASSFILE, or
/// ~/.pgpass (%APPDATA%/postgresql/pgpass.conf on Windows).
QString PasswordFilePath();

/// Puts `password` for the server, port, database and user of `address` first in the
/// password file at `path`, in place of an earlier line for the same four, every other line
/// kept. The file is written new, readable by its owner alone (the client library ignores
/// one that others can read), and renamed into place. Throws `Error`.
void RememberPassword(const StoreAddress& address, const QString& password,
                      const QString& path = PasswordFilePath());

}  // namespace kv480::records
