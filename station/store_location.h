// Where the station records live: an SQLite file, or a PostgreSQL database
// given as a URL.
//
//   /var/lib/orvane/station.sqlite
//   postgresql://user:password@host:5432/dbname
//   postgresql://user:password@/dbname?host=/run/postgresql   (Unix socket)
//
// "postgres://" is taken as well. User, password and database name may be
// percent-encoded. Query parameters other than host and port are handed to
// the PostgreSQL client as connection options (sslmode=require,
// connect_timeout=5, ...). Without connect_timeout a server that does not
// answer is given up after 10 s; the server's notices are kept back.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "station/outcome.h"

namespace orvane::station {

struct StoreLocation {
  enum class Kind { kSqlite, kPostgres };
  Kind kind = Kind::kSqlite;
  std::string file = {};  // SQLite
  // PostgreSQL; empty fields and port -1 are left to the client's defaults.
  std::string host = {}, user = {}, password = {}, database = {};
  int port = -1;
  std::vector<std::pair<std::string, std::string>> options = {};

  // The location for messages, without the password.
  std::string Describe() const;
};

Outcome<StoreLocation> ParseStoreLocation(const std::string& text);

// $XDG_DATA_HOME/orvane/station.sqlite, or ~/.local/share/orvane/station.sqlite
// when XDG_DATA_HOME is unset or not an absolute path; the folder is created.
Outcome<std::string> DefaultStorePath();
// The store given (--db), or the default one when none is.
Outcome<std::string> StoreLocationOrDefault(const std::string& given);

}  // namespace orvane::station
