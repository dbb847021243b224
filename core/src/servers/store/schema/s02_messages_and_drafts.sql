-- Version 2: message history and drafts.
CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, server_id INTEGER NOT NULL REFERENCES servers(id), buffer TEXT NOT NULL, sender TEXT NOT NULL, text TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX messages_buffer ON messages(server_id, buffer, id);
CREATE TABLE drafts (server_id INTEGER NOT NULL REFERENCES servers(id), buffer TEXT NOT NULL, text TEXT NOT NULL, PRIMARY KEY (server_id, buffer));
