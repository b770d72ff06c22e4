#pragma once

#include <QString>

#include "sampling/Error.h"

namespace kv480::records {

/// A records operation that did not happen, with the reason in Portuguese. The kind lets a
/// caller choose an exit status or retry without reading the text.
class RecordsError : public Error {
public:
    enum Kind {
        Invalid,      ///< bad input: an empty tag, an interval of 0, an unknown user
        NotFound,     ///< no instrument, standard, event or certificate of that name
        Refused,      ///< the records forbid it: an expired standard, a second calibration
        Conflict,     ///< someone else changed the record first, or the name is taken
        Unreachable,  ///< the database cannot be opened or the server does not answer
        ReadOnly,     ///< the database can be read but not written
        Full,         ///< the disk or the server has no room left
        NewerSchema,  ///< made by a newer version of the program
        Busy,         ///< another client held the database too long
        Failed,       ///< anything else the database reported
    };

    RecordsError(Kind kind, const QString& message) : Error(message), kind_(kind) {}
    Kind What() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace kv480::records
