#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <vector>

namespace kv480::ctl {

/// An option a command takes: "--name" alone, or "--name VALUE" / "--name=VALUE".
struct OptionSpec {
    const char* name;
    bool takesValue;
};

/// The arguments of one command, read the GNU way: options in long form anywhere, "--"
/// ending them, "-h" standing for "--help". Wrong usage throws a `Failure` with `ExitUsage`
/// whose message names the command and points at its help.
class Arguments {
public:
    Arguments(const QString& command, const QStringList& args,
              const std::vector<OptionSpec>& options, int maxPositionals = 0);

    /// "--help" was given: the command shows its help and nothing else counts.
    bool HelpWanted() const { return help_; }

    bool Has(const char* name) const { return values_.contains(QLatin1String(name)); }
    /// The value of an option; empty when it was not given.
    QString Value(const char* name) const { return values_.value(QLatin1String(name)); }
    /// The value of an option that must be given.
    QString Required(const char* name) const;
    const QStringList& Positionals() const { return positionals_; }

    /// A whole number from `low` to `high`; `fallback` when the option was not given.
    int Integer(const char* name, int fallback, int low, int high) const;
    /// The whole number the option holds, whatever its size; throws when it holds none.
    qint64 WholeNumber(const char* name) const;

    /// Throws the usage failure with `message`.
    [[noreturn]] void Fail(const QString& message) const;

private:
    QString command_;
    QMap<QString, QString> values_;
    QStringList positionals_;
    QString error_;
    bool help_ = false;
};

}  // namespace kv480::ctl
