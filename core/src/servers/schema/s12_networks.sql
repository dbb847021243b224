-- Version 12: bouncer networks under their bouncer.
ALTER TABLE servers ADD COLUMN parent_id INTEGER;
ALTER TABLE servers ADD COLUMN netid TEXT;
CREATE UNIQUE INDEX servers_network ON servers(parent_id, netid) WHERE removed=0;
