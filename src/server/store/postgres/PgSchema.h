#pragma once
// The shared store's schema in PostgreSQL: the same tables, columns and meaning as the
// embedded store's, numbered alike, with the reports partitioned by month.
namespace Server::Pg {

// Migration N (from version N to N + 1); applied in one transaction each under an
// advisory lock, so that receivers starting together upgrade the database once.
extern const char* const kMigrations[];
extern const int kSchemaVersion;

// The advisory lock keys: schema upgrades, and partitions being created or dropped.
constexpr long long kSchemaLock = 0x6d74726b0001LL;
constexpr long long kPartitionLock = 0x6d74726b0002LL;

}  // namespace Server::Pg
