#pragma once
// Statements of the shared store that more than one of its files runs.
#include "server/store/postgres/PgConnection.h"

namespace Server::Pg {

// The channel's notices of the hour, counted with the one being written ($1 channel,
// $2 hour); returns the count.
extern const Sql kNoticeHour;
// A pending notice ($1 channel, $2 incident, $3 kind, $4 created, $5 hour, $6 due).
extern const Sql kNoticeInsert;

}  // namespace Server::Pg
