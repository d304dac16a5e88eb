#pragma once
// The project store's view of the shared SQLite helpers, with its trace
// channel.
#include <string>

#include "sqlite/Sql.h"

namespace Project {
namespace sql {

// Trace channel of the store (the result commands' channel: the store only
// runs inside them).
const unsigned TRACE_CHANNEL = 5;

using ::Sql::Db;
using ::Sql::exec;
using ::Sql::Pool;
using ::Sql::run;
using ::Sql::Stmt;
using ::Sql::toDal;
using ::Sql::Transaction;

// Traces an SQLite failure with the database's message.
inline void traceError(const char* cls, const char* func, sqlite3* db, int rc) {
    ::Sql::traceError(TRACE_CHANNEL, cls, func, db, rc);
}

bool fileExists(const std::string& path);

}  // namespace sql
}  // namespace Project
