-- Version 4: rebuilds the messages table with AUTOINCREMENT keys, so that no message id is ever
-- given again; every message keeps its id. Run only by the upgrade of a version 2 or 3 profile.
CREATE TABLE messages_new (id INTEGER PRIMARY KEY AUTOINCREMENT, server_id INTEGER NOT NULL REFERENCES servers(id), buffer TEXT NOT NULL, sender TEXT NOT NULL, text TEXT NOT NULL, created_at INTEGER NOT NULL);
INSERT INTO messages_new SELECT id,server_id,buffer,sender,text,created_at FROM messages;
DROP TABLE messages;
ALTER TABLE messages_new RENAME TO messages;
CREATE INDEX messages_buffer ON messages(server_id,buffer,id);
CREATE INDEX messages_created_at ON messages(created_at);
