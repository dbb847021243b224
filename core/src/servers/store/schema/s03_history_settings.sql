-- Version 3: the history switch and retention, pruning by age.
CREATE TABLE history_settings (id INTEGER PRIMARY KEY CHECK(id=1), enabled INTEGER NOT NULL CHECK(enabled IN (0,1)), retention_days INTEGER CHECK(retention_days BETWEEN 1 AND 36500), cleanup_confirmed INTEGER NOT NULL CHECK(cleanup_confirmed IN (0,1)));
INSERT INTO history_settings VALUES (1, 1, 90, 0);
CREATE INDEX messages_created_at ON messages(created_at);
