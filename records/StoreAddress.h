#pragma once

#include <QString>

namespace kv480::records {

enum class Dialect { Sqlite, Postgres };

/// Where the records are: an SQLite file, or a PostgreSQL database on a server.
struct StoreAddress {
    Dialect dialect = Dialect::Sqlite;
    QString path;  ///< the SQLite file
    QString host;
    int port = 5432;
    QString database;
    QString user;
    /// Only from the URL or the settings' protected store; empty lets the client library
    /// take PGPASSWORD or ~/.pgpass.
    QString password;

    /// How messages name it: "o arquivo de registros /x/registros.sqlite" or
    /// "o servidor de registros lab:5432 (banco kv480)".
    QString Description() const;
    /// The address as a URL without the password, for settings and listings.
    QString Url() const;
};

/// Reads "--records" and KV480_RECORDS: "postgresql://user[:password]@host[:port]/database",
/// "sqlite:PATH", "sqlite:///PATH" or a bare file path. Throws `RecordsError` (Invalid).
StoreAddress ParseStoreAddress(const QString& text);

/// The SQLite file the records live in when nothing else is chosen: "registros.sqlite" in
/// the user's data folder for the program.
QString DefaultStorePath();

/// The environment variable kv480ctl reads the address from.
inline constexpr char RecordsVariable[] = "KV480_RECORDS";

}  // namespace kv480::records
