-- Version 5: client certificate and key files.
ALTER TABLE servers ADD COLUMN client_cert_path TEXT;
ALTER TABLE servers ADD COLUMN client_key_path TEXT;
