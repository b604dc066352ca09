#pragma once
// The embedded store's schema, numbered as the shared store's.
namespace Server::SqliteSchema {

// Migration N (from version N to N + 1).
extern const char* const kMigrations[];
extern const int kSchemaVersion;

}  // namespace Server::SqliteSchema
