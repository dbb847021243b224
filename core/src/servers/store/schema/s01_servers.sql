-- Version 1: saved servers.
CREATE TABLE servers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, host TEXT NOT NULL, port INTEGER NOT NULL, nickname TEXT NOT NULL, tls INTEGER NOT NULL, autoconnect INTEGER NOT NULL);
