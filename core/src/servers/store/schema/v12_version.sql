-- Marks the schema as version 12.
PRAGMA user_version=12;
