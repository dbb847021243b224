-- Version 6: the case mapping each server announced.
ALTER TABLE servers ADD COLUMN casemapping TEXT NOT NULL DEFAULT 'rfc1459';
