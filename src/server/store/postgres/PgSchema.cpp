#include "server/store/postgres/PgSchema.h"

namespace Server::Pg {

const char* const kMigrations[] = {
    // 0 -> 1: reports, incidents with their players, and the outbox of notices. Times are
    // seconds since 1970-01-01 UTC. Flags are 0/1 integers as in the embedded store.
    // The report's text is kept byte for byte (bytea): a player may send any bytes, and a
    // text column would refuse the whole batch over one of them; the other texts are
    // stored as valid UTF-8.
    // Reports are partitioned by the month they arrived in (partitions named
    // reports_pYYYYMM, created ahead by the maintenance and on demand by the writer), so
    // that retention drops whole months instead of deleting rows.
    "CREATE TABLE reports ("
    " id BIGSERIAL NOT NULL,"
    " received_at BIGINT NOT NULL,"
    " remote_addr TEXT NOT NULL,"
    " host TEXT NOT NULL,"
    " text BYTEA NOT NULL,"
    " parsed INTEGER NOT NULL,"
    " public_ip TEXT NOT NULL,"
    " public_ip_differs INTEGER NOT NULL,"
    " source_network TEXT NOT NULL,"
    " source_name TEXT NOT NULL,"
    " target TEXT NOT NULL,"
    " trace_date TEXT NOT NULL,"
    " criteria TEXT NOT NULL,"
    " client_version TEXT NOT NULL,"
    " forced INTEGER,"
    " hops TEXT NOT NULL,"
    " first_problem_hop TEXT NOT NULL,"
    " loss_stops_at_hop INTEGER NOT NULL,"
    " incident_id BIGINT NOT NULL,"
    " PRIMARY KEY (id, received_at)) PARTITION BY RANGE (received_at);"
    "CREATE INDEX reports_by_sender ON reports (remote_addr, target, id);"
    "CREATE TABLE incident_heads ("
    " source_network TEXT NOT NULL,"
    " hop_network TEXT NOT NULL,"
    " target TEXT NOT NULL,"
    " rate_limited INTEGER NOT NULL,"
    " generation BIGINT NOT NULL,"
    " last_seen BIGINT NOT NULL,"
    " PRIMARY KEY (source_network, hop_network, target, rate_limited));"
    "CREATE TABLE incidents ("
    " id BIGSERIAL PRIMARY KEY,"
    " source_network TEXT NOT NULL,"
    " hop_network TEXT NOT NULL,"
    " target TEXT NOT NULL,"
    " rate_limited INTEGER NOT NULL,"
    " generation BIGINT NOT NULL,"
    " opened_at BIGINT NOT NULL,"
    " last_seen BIGINT NOT NULL,"
    " reports BIGINT NOT NULL,"
    " players BIGINT NOT NULL,"
    " hop_address TEXT NOT NULL,"
    " first_report_id BIGINT,"
    " UNIQUE (source_network, hop_network, target, rate_limited, generation));"
    "CREATE TABLE incident_players ("
    " incident_id BIGINT NOT NULL,"
    " remote_addr TEXT NOT NULL,"
    " PRIMARY KEY (incident_id, remote_addr));"
    "CREATE TABLE notice_hours ("
    " channel TEXT NOT NULL,"
    " hour BIGINT NOT NULL,"
    " notices BIGINT NOT NULL,"
    " PRIMARY KEY (channel, hour));"
    "CREATE TABLE outbox ("
    " id BIGSERIAL PRIMARY KEY,"
    " channel TEXT NOT NULL,"
    " incident_id BIGINT NOT NULL,"
    " kind TEXT NOT NULL,"
    " created_at BIGINT NOT NULL,"
    " hour BIGINT NOT NULL,"
    " state TEXT NOT NULL,"
    " tries INTEGER NOT NULL,"
    " next_try_at BIGINT NOT NULL,"
    " last_error TEXT NOT NULL,"
    " sent_at BIGINT);"
    "CREATE INDEX outbox_due ON outbox (channel, next_try_at) WHERE state <> 'sent';"
    "CREATE INDEX outbox_by_incident ON outbox (incident_id, channel, state);",
    // 1 -> 2: what the support team's pages look up, their accounts, and leases on
    // notices so that several senders never take the same one.
    "ALTER TABLE reports ADD COLUMN sender_v4 BIGINT;"
    "ALTER TABLE reports ADD COLUMN public_v4 BIGINT;"
    "CREATE INDEX reports_by_incident ON reports (incident_id, received_at);"
    "CREATE INDEX reports_by_sender_v4 ON reports (sender_v4) WHERE sender_v4 IS NOT NULL;"
    "CREATE INDEX reports_by_public_v4 ON reports (public_v4) WHERE public_v4 IS NOT NULL;"
    "CREATE INDEX reports_by_public_ip ON reports (public_ip);"
    "ALTER TABLE incidents ADD COLUMN source_first BIGINT;"
    "ALTER TABLE incidents ADD COLUMN source_last BIGINT;"
    "ALTER TABLE incidents ADD COLUMN hop_first BIGINT;"
    "ALTER TABLE incidents ADD COLUMN hop_last BIGINT;"
    "CREATE INDEX incidents_by_last_seen ON incidents (last_seen, id);"
    "CREATE INDEX incidents_by_target ON incidents (target, last_seen);"
    "CREATE INDEX incidents_by_source ON incidents (source_first, source_last);"
    "CREATE INDEX incidents_by_hop ON incidents (hop_first, hop_last);"
    "CREATE INDEX incident_players_by_addr ON incident_players (remote_addr, incident_id);"
    "ALTER TABLE outbox ADD COLUMN lease_until BIGINT NOT NULL DEFAULT 0;"
    "ALTER TABLE outbox ADD COLUMN leased_by TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX outbox_by_state ON outbox (state, id);"
    "CREATE TABLE users ("
    " name TEXT PRIMARY KEY,"
    " password_hash TEXT NOT NULL,"
    " created_at BIGINT NOT NULL);"
    "CREATE TABLE sessions ("
    " token_hash TEXT PRIMARY KEY,"
    " user_name TEXT NOT NULL,"
    " csrf_token TEXT NOT NULL,"
    " expires_at BIGINT NOT NULL);"
    "CREATE TABLE login_failures ("
    " key TEXT NOT NULL,"
    " at BIGINT NOT NULL);"
    "CREATE INDEX login_failures_by_key ON login_failures (key, at);",
    // 2 -> 3: the search of reports by network, newest first. A range of addresses does
    // not come out of an index in id order, so the reports are also indexed by their
    // addresses' /16 and /24 with the id after it: a block is then read newest first
    // from one or a few index ranges, and stops at the page's length instead of
    // sorting every report of the block.
    "CREATE INDEX reports_by_sender_16 ON reports ((sender_v4 >> 16), id)"
    " WHERE sender_v4 IS NOT NULL;"
    "CREATE INDEX reports_by_sender_24 ON reports ((sender_v4 >> 8), id)"
    " WHERE sender_v4 IS NOT NULL;"
    "CREATE INDEX reports_by_public_16 ON reports ((public_v4 >> 16), id)"
    " WHERE public_v4 IS NOT NULL;"
    "CREATE INDEX reports_by_public_24 ON reports ((public_v4 >> 8), id)"
    " WHERE public_v4 IS NOT NULL;",
};
const int kSchemaVersion = sizeof(kMigrations) / sizeof(kMigrations[0]);

}  // namespace Server::Pg
