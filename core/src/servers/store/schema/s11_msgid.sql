-- Version 11: the server's message ids, unique within a conversation.
ALTER TABLE messages ADD COLUMN msgid TEXT;
CREATE UNIQUE INDEX messages_msgid ON messages(server_id, buffer, msgid);
