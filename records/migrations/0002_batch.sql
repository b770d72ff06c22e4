-- Batch calibration: several units in one bath against one reference. A unit calibrated to
-- its end has its own event (and certificate) linked to the batch; a unit left out keeps why,
-- and what it recorded, in its row. `procedure` is the shared procedure as run (JSON),
-- `standards` the serials used (JSON), `windows` each recorded point's reading windows (JSON).
CREATE TABLE batch_runs (
    id {ID},
    started_at TEXT NOT NULL,
    finished_at TEXT NOT NULL,
    technician_id BIGINT NOT NULL REFERENCES users (id),
    procedure TEXT NOT NULL,
    reference TEXT NOT NULL,
    standards TEXT NOT NULL
);

CREATE TABLE batch_units (
    batch_id BIGINT NOT NULL REFERENCES batch_runs (id),
    position INTEGER NOT NULL,
    port TEXT NOT NULL,
    tag TEXT NOT NULL,
    outcome TEXT NOT NULL CHECK (outcome IN ('calibrada', 'marcada', 'retirada')),
    reason TEXT NOT NULL DEFAULT '',
    event_id BIGINT REFERENCES events (id),
    windows TEXT NOT NULL,
    PRIMARY KEY (batch_id, position)
);

ALTER TABLE events ADD COLUMN batch_id BIGINT REFERENCES batch_runs (id);
CREATE INDEX events_by_batch ON events (batch_id);
