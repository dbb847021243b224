-- Version 10: the server details document.
ALTER TABLE servers ADD COLUMN details TEXT NOT NULL DEFAULT '{}';
