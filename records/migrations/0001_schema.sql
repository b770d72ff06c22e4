-- The calibration records. One text for SQLite and PostgreSQL: {ID} becomes each one's
-- self-numbering key. Dates are ISO text (yyyy-MM-dd), instants ISO text in UTC, flags 0/1.

CREATE TABLE users (
    id {ID},
    name TEXT NOT NULL UNIQUE CHECK (name <> ''),
    can_approve INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);

-- The procedure (range, test points, tolerances, stability window, uncertainty budget,
-- decision rule) is one JSON document: it is read and written whole with the instrument.
CREATE TABLE instruments (
    id {ID},
    tag TEXT NOT NULL UNIQUE CHECK (tag <> ''),
    serial TEXT NOT NULL UNIQUE CHECK (serial <> ''),
    description TEXT NOT NULL DEFAULT '',
    model TEXT NOT NULL DEFAULT '',
    location TEXT NOT NULL DEFAULT '',
    owner TEXT NOT NULL DEFAULT '',
    interval_months INTEGER NOT NULL CHECK (interval_months BETWEEN 1 AND 120),
    procedure TEXT NOT NULL,
    revision INTEGER NOT NULL DEFAULT 1,
    changed_by TEXT NOT NULL,
    changed_at TEXT NOT NULL
);

CREATE TABLE standards (
    id {ID},
    serial TEXT NOT NULL UNIQUE CHECK (serial <> ''),
    kind TEXT NOT NULL CHECK (kind IN ('calibrador', 'multimetro', 'sonda')),
    description TEXT NOT NULL DEFAULT '',
    revision INTEGER NOT NULL DEFAULT 1,
    changed_by TEXT NOT NULL,
    changed_at TEXT NOT NULL
);

CREATE TABLE standard_certificates (
    id {ID},
    standard_id BIGINT NOT NULL REFERENCES standards (id),
    number TEXT NOT NULL CHECK (number <> ''),
    issuer TEXT NOT NULL,
    calibrated_on TEXT NOT NULL,
    valid_until TEXT NOT NULL,
    uncertainty DOUBLE PRECISION NOT NULL CHECK (uncertainty >= 0),
    coverage_k DOUBLE PRECISION NOT NULL CHECK (coverage_k > 0),
    UNIQUE (standard_id, number)
);

CREATE TABLE events (
    id {ID},
    instrument_id BIGINT NOT NULL REFERENCES instruments (id),
    technician_id BIGINT NOT NULL REFERENCES users (id),
    status TEXT NOT NULL CHECK (status IN ('em_andamento', 'concluida', 'abandonada')),
    started_at TEXT NOT NULL,
    finished_at TEXT,
    performed_on TEXT,
    result TEXT CHECK (result IN ('aprovado', 'reprovado')),
    ambient_c DOUBLE PRECISION,
    humidity_pct DOUBLE PRECISION,
    configuration TEXT,
    procedure TEXT,
    trim_record TEXT,
    largest_found_error DOUBLE PRECISION,
    revision INTEGER NOT NULL DEFAULT 1
);
-- One calibration in progress per instrument, whoever starts the second.
CREATE UNIQUE INDEX events_one_in_progress ON events (instrument_id) WHERE status = 'em_andamento';
CREATE INDEX events_by_instrument ON events (instrument_id, performed_on);

-- The standards a calibration used, each with the certificate valid on that day.
CREATE TABLE event_standards (
    event_id BIGINT NOT NULL REFERENCES events (id),
    standard_id BIGINT NOT NULL REFERENCES standards (id),
    certificate_id BIGINT NOT NULL REFERENCES standard_certificates (id),
    PRIMARY KEY (event_id, standard_id)
);
CREATE INDEX event_standards_by_standard ON event_standards (standard_id, event_id);

CREATE TABLE event_points (
    event_id BIGINT NOT NULL REFERENCES events (id),
    phase TEXT NOT NULL CHECK (phase IN ('como_encontrado', 'como_deixado')),
    point_index INTEGER NOT NULL,
    percent DOUBLE PRECISION NOT NULL,
    reference DOUBLE PRECISION NOT NULL,
    reading DOUBLE PRECISION NOT NULL,
    measured DOUBLE PRECISION NOT NULL,
    expected DOUBLE PRECISION NOT NULL,
    input_error_pct DOUBLE PRECISION NOT NULL,
    output_error_pct DOUBLE PRECISION NOT NULL,
    spread DOUBLE PRECISION NOT NULL,
    expanded_uncertainty DOUBLE PRECISION NOT NULL,
    accepted INTEGER NOT NULL,
    PRIMARY KEY (event_id, phase, point_index)
);

-- Certificate numbers come from here, in the transaction that issues the certificate: a
-- rolled-back issue gives its number back, so the series has no gaps.
CREATE TABLE number_series (
    name TEXT PRIMARY KEY,
    last BIGINT NOT NULL
);
INSERT INTO number_series (name, last) VALUES ('certificado', 0);

-- `content` is everything the certificate printed, frozen when it was issued.
CREATE TABLE certificates (
    id {ID},
    number BIGINT NOT NULL UNIQUE,
    event_id BIGINT NOT NULL REFERENCES events (id),
    issued_at TEXT NOT NULL,
    issued_by BIGINT NOT NULL REFERENCES users (id),
    content TEXT NOT NULL,
    status TEXT NOT NULL CHECK (status IN ('emitido', 'cancelado')),
    replaces BIGINT REFERENCES certificates (number),
    reason TEXT,
    approved_by BIGINT REFERENCES users (id),
    approved_at TEXT,
    cancelled_at TEXT,
    cancelled_by BIGINT REFERENCES users (id)
);
CREATE INDEX certificates_by_event ON certificates (event_id);

CREATE TABLE audit_trail (
    id {ID},
    at TEXT NOT NULL,
    who TEXT NOT NULL,
    entity TEXT NOT NULL,
    entity_key TEXT NOT NULL,
    action TEXT NOT NULL,
    before_value TEXT,
    after_value TEXT
);
CREATE INDEX audit_trail_by_entity ON audit_trail (entity, entity_key);

CREATE TABLE lab (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
