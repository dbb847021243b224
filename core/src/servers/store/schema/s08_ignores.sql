-- Version 8: the ignore list.
CREATE TABLE ignores (server_id INTEGER NOT NULL REFERENCES servers(id), nick TEXT NOT NULL, channel TEXT NOT NULL DEFAULT '', PRIMARY KEY (server_id, nick, channel));
