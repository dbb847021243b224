-- Version 7: archived servers and the ids of removed ones.
ALTER TABLE servers ADD COLUMN removed INTEGER NOT NULL DEFAULT 0 CHECK(removed IN (0,1));
CREATE TABLE removed_servers (id INTEGER PRIMARY KEY, credentials_pending INTEGER NOT NULL CHECK(credentials_pending IN (0,1)));
