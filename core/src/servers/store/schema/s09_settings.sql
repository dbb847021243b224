-- Version 9: named settings documents.
CREATE TABLE settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);
