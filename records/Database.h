#pragma once

#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <type_traits>

#include "records/RecordsError.h"
#include "records/StoreAddress.h"

namespace kv480::records {

/// One connection to the records, SQLite or PostgreSQL, with the schema brought up to date
/// when it opens. A connection belongs to the thread that made it: a thread that needs the
/// records opens its own.
class Database {
    enum class Mode { Read, Write };

public:
    /// Opens the connection and migrates. Throws `RecordsError` (Unreachable, NewerSchema,
    /// ReadOnly, Full...) with the reason in Portuguese.
    explicit Database(const StoreAddress& address);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const StoreAddress& Address() const { return address_; }
    Dialect Kind() const { return address_.dialect; }

    /// Runs one statement, its "?" bound to `values` in order, positioned before its first
    /// row. Throws `RecordsError`.
    QSqlQuery Run(const QString& sql, const QVariantList& values = {});
    /// The first column of the first row; a null value when there is no row.
    QVariant Value(const QString& sql, const QVariantList& values = {});

    /// Runs `body` in a write transaction and commits. On SQLite it begins IMMEDIATE, so it
    /// waits for another writer instead of failing at its first write after a read; when the
    /// database stays busy or the server reports a serialisation failure, the whole body runs
    /// again. Called inside another transaction, it joins it. Anything `body` throws rolls
    /// everything back.
    template <class F>
    auto Write(F&& body) -> decltype(body()) {
        return Transact(Mode::Write, body);
    }
    /// Runs `body` in a read-only transaction: one consistent view of the records.
    template <class F>
    auto Read(F&& body) -> decltype(body()) {
        return Transact(Mode::Read, body);
    }

    /// The schema version this program writes and reads.
    static int KnownSchemaVersion();

    /// The same sentence start as `Address().Description()`, capitalised.
    QString Subject() const;

private:
    template <class F>
    auto Transact(Mode mode, F&& body) -> decltype(body());
    void Begin(Mode mode);
    void Commit();
    void Rollback();
    void Pause(int attempt);
    void Migrate();
    void PrepareSqlite();
    int StoredVersion();
    RecordsError Translate(const QSqlError& error, const QString& statement) const;

    StoreAddress address_;
    QString connection_;
    int depth_ = 0;
};

template <class F>
auto Database::Transact(Mode mode, F&& body) -> decltype(body()) {
    if (depth_ > 0)
        return body();
    constexpr int MaxAttempts = 40;
    for (int attempt = 1;; ++attempt) {
        try {
            Begin(mode);
            ++depth_;
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                --depth_;
                Commit();
                return;
            } else {
                auto result = body();
                --depth_;
                Commit();
                return result;
            }
        } catch (const RecordsError& e) {
            depth_ = 0;
            Rollback();
            if (e.What() != RecordsError::Busy || attempt >= MaxAttempts)
                throw;
        } catch (...) {
            depth_ = 0;
            Rollback();
            throw;
        }
        Pause(attempt);
    }
}

}  // namespace kv480::records
