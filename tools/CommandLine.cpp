/*
 * Parses one command's argument list into option values, positionals and a help flag, then offers
 * typed getters that turn bad input into usage failures. The constructor keeps only the first
 * error and goes on scanning, so a later "--help" still takes effect; errors are thrown at its end
 * unless help was asked for. Required, WholeNumber and Integer build on one another, and each
 * routes its problems through Fail, which throws a Failure with ExitUsage.
 */
#include "tools/CommandLine.h"

#include <QRegularExpression>

#include "tools/Ctl.h"

namespace kv480::ctl {

Arguments::Arguments(const QString& command, const QStringList& args,
                     const std::vector<OptionSpec>& options, int maxPositionals)
    : command_(command) {
    auto find = [&](const QString& name) -> const OptionSpec* {
        for (const OptionSpec& o : options) {
            if (name == QLatin1String(o.name))
                return &o;
        }
        return nullptr;
    };
    bool optionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // A lone "-" and every argument after "--" count as positionals, so such values reach the
        // command untouched.
        if (optionsEnded || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            positionals_.append(arg);
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            help_ = true;
            continue;
        }
        // After the first error, further options are skipped but "--help" above is still seen:
        // "read --bogus --help" shows help instead of failing.
        if (!error_.isEmpty())
            continue;
        if (!arg.startsWith(QLatin1String("--"))) {
            error_ = QStringLiteral("opção desconhecida: %1").arg(arg);
            continue;
        }
        const qsizetype equals = arg.indexOf(QLatin1Char('='));
        // For "--port=COM3" equals is 6, so mid(2, 4) gives "port" and the value is "COM3".
        const QString name = arg.mid(2, equals < 0 ? -1 : equals - 2);
        const OptionSpec* option = find(name);
        if (!option) {
            error_ = QStringLiteral("opção desconhecida: --%1").arg(name);
        } else if (!option->takesValue) {
            if (equals >= 0)
                error_ = QStringLiteral("a opção --%1 não aceita valor").arg(name);
            else
                values_.insert(name, QString());
        } else if (equals >= 0) {
            values_.insert(name, arg.mid(equals + 1));
        } else if (i + 1 < args.size()) {
            // Without "=", the next argument is taken as the value even when it starts with "-".
            values_.insert(name, args[++i]);
        } else {
            error_ = QStringLiteral("a opção --%1 precisa de um valor").arg(name);
        }
    }
    if (help_)
        return;
    if (error_.isEmpty() && positionals_.size() > maxPositionals) {
        // The first surplus positional is named: with maxPositionals 0, "read x" reports "x".
        error_ = QStringLiteral("argumento inesperado: %1").arg(positionals_.at(maxPositionals));
    }
    if (!error_.isEmpty())
        Fail(error_);
}

void Arguments::Fail(const QString& message) const {
    throw Failure{ExitUsage, QStringLiteral("kv480ctl %1: %2\nUse 'kv480ctl %1 --help' para ver "
                                            "as opções.")
                                 .arg(command_, message)};
}

QString Arguments::Required(const char* name) const {
    if (!Has(name))
        Fail(QStringLiteral("falta a opção --%1").arg(QLatin1String(name)));
    const QString value = Value(name);
    if (value.isEmpty())
        Fail(QStringLiteral("a opção --%1 precisa de um valor").arg(QLatin1String(name)));
    return value;
}

qint64 Arguments::WholeNumber(const char* name) const {
    // At most 18 digits keeps toLongLong inside qint64, whose largest value has 19 digits.
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]{1,18}$"));
    const QString text = Required(name);
    if (!digits.match(text).hasMatch()) {
        Fail(QStringLiteral("a opção --%1 precisa de um número inteiro, não '%2'")
                 .arg(QLatin1String(name), text));
    }
    return text.toLongLong();
}

int Arguments::Integer(const char* name, int fallback, int low, int high) const {
    if (!Has(name))
        return fallback;
    const qint64 value = WholeNumber(name);
    // The range is checked on the 64-bit value, so the int conversion below cannot overflow.
    if (value < low || value > high) {
        Fail(QStringLiteral("a opção --%1 vai de %2 a %3, não %4")
                 .arg(QLatin1String(name))
                 .arg(low)
                 .arg(high)
                 .arg(value));
    }
    return int(value);
}

}  // namespace kv480::ctl
