-- Version 12: bouncer networks under their bouncer; conversation pages by time.
ALTER TABLE servers ADD COLUMN parent_id INTEGER;
ALTER TABLE servers ADD COLUMN netid TEXT;
CREATE UNIQUE INDEX servers_network ON servers(parent_id, netid) WHERE removed=0;
CREATE INDEX messages_buffer_time ON messages(server_id, buffer, created_at);
