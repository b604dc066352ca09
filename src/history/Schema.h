#pragma once
#include <cstddef>

namespace History {

// The numbered migrations: entry i takes a file from schema version i to i + 1.
// A released entry is never changed; a new schema adds an entry.
extern const char* const kMigrations[];
extern const size_t kMigrationCount;

}  // namespace History
