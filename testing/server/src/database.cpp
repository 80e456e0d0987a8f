#include "database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "stored_records.hpp"
#include "zorvic/client/files/atomic_file.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/testing/state_file.hpp"
#include "zorvic/testing/vault_database.hpp"
#include "zorvic/text.hpp"

namespace zorvic::testing {
namespace detail {
namespace {

namespace fs = std::filesystem;

// Written into the database's header, so that a file of this server's is
// known whatever its name ("zvts").
constexpr std::int32_t kApplicationId = 0x7a767473;
constexpr int kSchemaVersion = 1;

// What went wrong with the database. `damaged`: the file is not a whole store
// of this server's (SQLite finds it is no database or a corrupt one, or its
// contents do not read as a store), as opposed to a file that cannot be
// reached at all or a disk that fails.
struct Failure {
  std::string message;
  bool damaged = false;
  int code = SQLITE_ERROR;
};

Failure damage(std::string message) { return Failure{std::move(message), true}; }

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept {
    std::swap(stmt_, other.stmt_);
    return *this;
  }
  ~Statement() { sqlite3_finalize(stmt_); }

  sqlite3_stmt* get() const { return stmt_; }
  void bind(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void bind(int i, std::string_view text) {
    sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  void bind_blob(int i, std::span<const std::uint8_t> bytes) {
    sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  }

  int type(int i) const { return sqlite3_column_type(stmt_, i); }
  std::int64_t integer(int i) const { return sqlite3_column_int64(stmt_, i); }
  std::string_view text(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::string_view();
  }
  std::span<const std::uint8_t> blob(int i) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
    return p ? std::span(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::span<const std::uint8_t>();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// How each kind of key and record sits in its column: numbers as INTEGER,
// texts as TEXT, bytes as BLOB, records as the JSON of their schema.
template <class V>
struct Column {
  static constexpr std::string_view kType = "TEXT";
  static void bind(Statement& st, int i, const V& v) { st.bind(i, json::to_string(v)); }
  static Result<V, std::string> read(const Statement& st, int i) {
    if (st.type(i) != SQLITE_TEXT) return Err(std::string("a record is not text"));
    auto v = json::decode<V>(st.text(i));
    if (!v) return Err(v.error().to_string());
    return std::move(*v);
  }
};

template <>
struct Column<Secret> {
  static constexpr std::string_view kType = "TEXT";
  static void bind(Statement& st, int i, const Secret& v) { Column<StoredSecret>::bind(st, i, stored(v)); }
  static Result<Secret, std::string> read(const Statement& st, int i) {
    auto v = Column<StoredSecret>::read(st, i);
    if (!v) return Err(std::move(v).error());
    return restored(std::move(*v));
  }
};

template <>
struct Column<std::int64_t> {
  static constexpr std::string_view kType = "INTEGER";
  static void bind(Statement& st, int i, std::int64_t v) { st.bind(i, v); }
  static Result<std::int64_t, std::string> read(const Statement& st, int i) {
    if (st.type(i) != SQLITE_INTEGER) return Err(std::string("a number is not an integer"));
    return st.integer(i);
  }
};

template <>
struct Column<std::string> {
  static constexpr std::string_view kType = "TEXT";
  static void bind(Statement& st, int i, const std::string& v) { st.bind(i, std::string_view(v)); }
  static Result<std::string, std::string> read(const Statement& st, int i) {
    if (st.type(i) != SQLITE_TEXT) return Err(std::string("a text is not text"));
    return std::string(st.text(i));
  }
};

template <>
struct Column<std::vector<std::uint8_t>> {
  static constexpr std::string_view kType = "BLOB";
  static void bind(Statement& st, int i, const std::vector<std::uint8_t>& v) { st.bind_blob(i, v); }
  static Result<std::vector<std::uint8_t>, std::string> read(const Statement& st, int i) {
    if (st.type(i) != SQLITE_BLOB) return Err(std::string("bytes are not a blob"));
    const auto b = st.blob(i);
    return std::vector<std::uint8_t>(b.begin(), b.end());
  }
};

template <>
struct Column<std::array<std::uint8_t, 32>> {
  static constexpr std::string_view kType = "BLOB";
  static void bind(Statement& st, int i, const std::array<std::uint8_t, 32>& v) { st.bind_blob(i, v); }
  static Result<std::array<std::uint8_t, 32>, std::string> read(const Statement& st, int i) {
    const auto b = st.blob(i);
    if (st.type(i) != SQLITE_BLOB || b.size() != 32) return Err(std::string("a challenge is not 32 bytes"));
    std::array<std::uint8_t, 32> out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
  }
};

// The key a record carries in itself, where it carries one.
template <class V>
const auto* own_key(const V& v) {
  if constexpr (requires { v.id; }) {
    return &v.id;
  } else if constexpr (requires { v.state; }) {
    return &v.state;
  } else {
    return static_cast<const void*>(nullptr);
  }
}

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept {
    std::swap(db_, other.db_);
    return *this;
  }
  ~Connection() { close(); }

  // Whatever happens, `db_` is a handle to close (SQLite hands one out even
  // when the opening fails).
  static Result<Connection, Failure> open(const fs::path& file, int flags) {
    Connection c;
    const int rc = sqlite3_open_v2(file.c_str(), &c.db_, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
    if (rc != SQLITE_OK) return Err(c.failure(rc));
    sqlite3_busy_timeout(c.db_, 10000);
    return c;
  }

  void close() {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  sqlite3* get() const { return db_; }

  Failure failure(int rc) const {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    const int primary = rc & 0xff;
    return Failure{std::move(message), primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT, primary};
  }

  Result<void, Failure> exec(const std::string& sql) {
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Err(failure(rc));
    return Ok();
  }

  Result<Statement, Failure> prepare(const std::string& sql, unsigned flags = 0) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
    if (rc != SQLITE_OK) return Err(failure(rc));
    return Statement(stmt);
  }

  // Runs a statement that answers no rows (or whose rows are not wanted).
  Result<void, Failure> run(Statement& st) {
    int rc = 0;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {}
    sqlite3_reset(st.get());
    sqlite3_clear_bindings(st.get());
    if (rc != SQLITE_DONE) return Err(failure(rc));
    return Ok();
  }

  // The first column of the first row of a query of one number.
  Result<std::int64_t, Failure> number(const std::string& sql) {
    auto st = prepare(sql);
    if (!st) return Err(std::move(st).error());
    const int rc = sqlite3_step(st->get());
    if (rc == SQLITE_ROW) return st->integer(0);
    if (rc == SQLITE_DONE) return Err(damage(sql + " answered nothing"));
    return Err(failure(rc));
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string table_sql(std::string_view name, std::string_view key_type, std::string_view record_type) {
  return "CREATE TABLE " + std::string(name) + " (id " + std::string(key_type) + " PRIMARY KEY, record " +
         std::string(record_type) + " NOT NULL) STRICT;";
}

// The schema, with the header's marks: a table for each keyed part of the
// store, one for the settings (a single row), one for the usage batches (by
// their place in the list), and what was imported.
std::string schema_sql() {
  std::string sql;
  for_each_table([&]<std::size_t I>(const auto& table) {
    using T = std::remove_cvref_t<decltype(table)>;
    sql += table_sql(table.name, Column<typename T::Key>::kType, Column<typename T::Value>::kType);
  });
  sql += "CREATE TABLE settings (id INTEGER PRIMARY KEY CHECK (id = 1), record TEXT NOT NULL) STRICT;";
  sql += table_sql("telemetry", "INTEGER", "TEXT");
  // The SHA-256 of the JSON store this database was made from, if any.
  sql += "CREATE TABLE imported (sha256 TEXT NOT NULL) STRICT;";
  sql += "PRAGMA application_id = " + std::to_string(kApplicationId) + ";";
  sql += "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
  return sql;
}

// Reads every part of the store; anything that does not read is damage.
Result<VaultState, Failure> load(Connection& db) {
  VaultState s;
  Result<void, Failure> outcome = Ok();
  auto rows = [&](const std::string& sql, auto each) {
    if (!outcome) return;
    auto st = db.prepare(sql);
    if (!st) {
      // A table that is not there: the schema is not this server's.
      Failure f = std::move(st).error();
      f.damaged = f.damaged || f.code == SQLITE_ERROR;
      outcome = Err(std::move(f));
      return;
    }
    int rc = 0;
    while ((rc = sqlite3_step(st->get())) == SQLITE_ROW) {
      if (auto r = each(*st); !r) {
        outcome = Err(damage(std::move(r).error()));
        return;
      }
    }
    if (rc != SQLITE_DONE) outcome = Err(db.failure(rc));
  };
  for_each_table([&]<std::size_t I>(const auto& table) {
    using T = std::remove_cvref_t<decltype(table)>;
    const std::string name(table.name);
    rows("SELECT id, record FROM " + name, [&](const Statement& st) -> Result<void, std::string> {
      auto key = Column<typename T::Key>::read(st, 0);
      auto value = Column<typename T::Value>::read(st, 1);
      if (!key) return Err(name + ": " + key.error());
      if (!value) return Err(name + ": " + value.error());
      if constexpr (!std::is_same_v<decltype(own_key(*value)), const void*>) {
        if (*own_key(*value) != *key) return Err(name + ": a record is kept under another key than its own");
      }
      (s.*table.records).emplace(std::move(*key), std::move(*value));
      return Ok();
    });
  });
  bool have_settings = false;
  rows("SELECT record FROM settings", [&](const Statement& st) -> Result<void, std::string> {
    auto settings = Column<StoredSettings>::read(st, 0);
    if (!settings) return Err("settings: " + settings.error());
    restore_settings(s, std::move(*settings));
    have_settings = true;
    return Ok();
  });
  rows("SELECT id, record FROM telemetry ORDER BY id", [&](const Statement& st) -> Result<void, std::string> {
    auto batch = Column<std::string>::read(st, 1);
    if (!batch || st.integer(0) != static_cast<std::int64_t>(s.telemetry.size()))
      return Err(std::string("telemetry: the batches are not a list"));
    s.telemetry.push_back(std::move(*batch));
    return Ok();
  });
  if (!outcome) return Err(std::move(outcome).error());
  if (!have_settings) return Err(damage("the settings are missing"));
  return s;
}

// Checks the file is a whole store of this server's and reads it.
Result<VaultState, Failure> check_and_load(Connection& db) {
  auto application = db.number("PRAGMA application_id");
  if (!application) return Err(std::move(application).error());
  if (*application != kApplicationId) {
    return Err(
        damage("it is an SQLite database of another program (application id " + std::to_string(*application) + ")"));
  }
  auto version = db.number("PRAGMA user_version");
  if (!version) return Err(std::move(version).error());
  if (*version != kSchemaVersion) {
    return Err(Failure{"it is a database of schema version " + std::to_string(*version) + ", and this server reads " +
                       std::to_string(kSchemaVersion)});
  }
  auto st = db.prepare("PRAGMA quick_check");
  if (!st) return Err(std::move(st).error());
  const int rc = sqlite3_step(st->get());
  if (rc != SQLITE_ROW) return Err(db.failure(rc));
  if (st->text(0) != "ok") return Err(damage("SQLite's check finds it damaged: " + std::string(st->text(0))));
  return load(db);
}

// Whether the database holds nothing at all: a file SQLite was about to make
// its first database in when the process ended.
Result<bool, Failure> is_blank(Connection& db) {
  auto application = db.number("PRAGMA application_id");
  if (!application) return Err(std::move(application).error());
  auto objects = db.number("SELECT count(*) FROM sqlite_schema");
  if (!objects) return Err(std::move(objects).error());
  return *application == 0 && *objects == 0;
}

// rename(2) that never replaces an existing file.
int rename_noreplace(const fs::path& from, const fs::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

// "<file>.<tag>-<UTC time>", with "-2", "-3", ... when that name is taken.
Result<fs::path, std::string> move_aside(const fs::path& file, std::string_view tag) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
  const std::string base = file.string() + "." + std::string(tag) + "-" + stamp;
  std::string target = base;
  for (int n = 2; rename_noreplace(file, target) != 0; ++n) {
    if (errno != EEXIST || n > 1000) return Err(file.string() + " could not be moved aside: " + std::strerror(errno));
    target = base + "-" + std::to_string(n);
  }
  return fs::path(target);
}

// The files SQLite keeps beside a database.
constexpr std::string_view kSiblings[] = {"-wal", "-shm", "-journal"};

// Moves a damaged database aside with the files SQLite keeps beside it, each
// under the moved file's name and its own suffix, so that SQLite opens the
// moved database with its log as it was.
Result<fs::path, std::string> move_database_aside(const fs::path& file) {
  auto moved = move_aside(file, "corrupt");
  if (!moved) return moved;
  for (std::string_view suffix : kSiblings) {
    const fs::path from = file.string() + std::string(suffix);
    const fs::path to = moved->string() + std::string(suffix);
    if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
      return Err(from.string() + " could not be moved beside " + moved->string() + ": " + std::strerror(errno));
    }
  }
  return moved;
}

std::string sha256_hex(std::string_view text) {
  return text::hex_lower(crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

// The text of a JSON store to import and its digest.
struct JsonStore {
  std::string text;
  std::string sha256;
};

// None when the file is not there.
Result<std::optional<JsonStore>, std::string> read_json_store(const fs::path& file) {
  auto text = client::atomic_file::read_file(file);
  if (!text) {
    if (text.error().kind == client::IoErrorKind::not_found) return std::optional<JsonStore>();
    return Err(file.string() + ": " + text.error().text());
  }
  std::string digest = sha256_hex(*text);
  return std::optional<JsonStore>(JsonStore{std::move(*text), std::move(digest)});
}

// The lock a server holds on "<file>.lock" while it runs.
Result<int, std::string> take_lock(const fs::path& file) {
  const std::string lock_path = file.string() + ".lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Err(lock_path + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Err(file.string() + " is in use by another zorvic-test-server");
    return Err(lock_path + ": " + std::strerror(err));
  }
  return fd;
}

enum class FileState { absent, empty, present };

// Whether there is a database to read; an error when the file is there but
// cannot be read (permission refused, a folder in its place). An empty file
// beside an empty log (or none) holds nothing: it was made and never written.
Result<FileState, std::string> probe(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return FileState::absent;
    return Err(file.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok || !S_ISREG(st.st_mode)) return Err(file.string() + " is not a file");
  if (st.st_size > 0) return FileState::present;
  std::error_code ec;
  const auto log_size = fs::file_size(file.string() + "-wal", ec);
  return !ec && log_size > 0 ? FileState::present : FileState::empty;
}

// A new file for the database, the user's alone (SQLite gives its -wal and
// -shm files the database file's permissions).
Result<void, std::string> create_private(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Err(file.string() + ": " + std::strerror(errno));
  const bool ok = ::fchmod(fd, 0600) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok) return Err(file.string() + ": " + std::strerror(err));
  return Ok();
}

// The database and its -wal and -shm files, where they are there, made the
// user's alone: a file another hand made or copied there may be open to
// others (SQLite gives the files it makes the database file's permissions).
void make_private(const fs::path& file, const Database::Warn& warn) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string path = file.string() + suffix;
    if (::chmod(path.c_str(), 0600) != 0 && errno != ENOENT) {
      warn(path + " could not be made private: " + std::strerror(errno));
    }
  }
}

}  // namespace

struct Database::Impl {
  Connection db;
  int lock = -1;
  std::map<std::string, Statement, std::less<>> statements;

  // The lock goes last, once the database is closed (its log folded in).
  ~Impl() {
    statements.clear();
    db.close();
    if (lock >= 0) ::close(lock);
  }

  Result<Statement*, Failure> statement(const std::string& sql) {
    auto it = statements.find(sql);
    if (it == statements.end()) {
      auto st = db.prepare(sql, SQLITE_PREPARE_PERSISTENT);
      if (!st) return Err(std::move(st).error());
      it = statements.emplace(sql, std::move(*st)).first;
    }
    return &it->second;
  }

  template <class K, class V>
  Result<void, Failure> put(std::string_view table, const K& key, const V& value) {
    auto st = statement("INSERT OR REPLACE INTO " + std::string(table) + " (id, record) VALUES (?1, ?2)");
    if (!st) return Err(std::move(st).error());
    Column<K>::bind(**st, 1, key);
    Column<V>::bind(**st, 2, value);
    return db.run(**st);
  }

  template <class K>
  Result<void, Failure> remove(std::string_view table, const K& key) {
    auto st = statement("DELETE FROM " + std::string(table) + " WHERE id = ?1");
    if (!st) return Err(std::move(st).error());
    Column<K>::bind(**st, 1, key);
    return db.run(**st);
  }

  Result<void, Failure> put_settings(const VaultState& s) { return put("settings", std::int64_t{1}, settings_of(s)); }

  Result<void, Failure> put_telemetry(const VaultState& s, std::size_t from) {
    auto st = statement("DELETE FROM telemetry WHERE id >= ?1");
    if (!st) return Err(std::move(st).error());
    (*st)->bind(1, static_cast<std::int64_t>(from));
    if (auto r = db.run(**st); !r) return r;
    for (std::size_t i = from; i < s.telemetry.size(); ++i) {
      if (auto r = put("telemetry", static_cast<std::int64_t>(i), s.telemetry[i]); !r) return r;
    }
    return Ok();
  }

  Result<void, Failure> put_everything(const VaultState& s) {
    Result<void, Failure> outcome = Ok();
    for_each_table([&]<std::size_t I>(const auto& table) {
      if (!outcome) return;
      outcome = db.exec("DELETE FROM " + std::string(table.name));
      for (const auto& [key, value] : s.*table.records) {
        if (!outcome) return;
        outcome = put(table.name, key, value);
      }
    });
    if (!outcome) return outcome;
    if (auto r = put_settings(s); !r) return r;
    return put_telemetry(s, 0);
  }

  Result<void, Failure> put_touched(const VaultState& s, const Touched& touched) {
    if (touched.everything) return put_everything(s);
    Result<void, Failure> outcome = Ok();
    for_each_table([&]<std::size_t I>(const auto& table) {
      for (const auto& key : std::get<I>(touched.keys)) {
        if (!outcome) return;
        const auto& records = s.*table.records;
        auto it = records.find(key);
        outcome = it == records.end() ? remove(table.name, key) : put(table.name, key, it->second);
      }
    });
    if (!outcome) return outcome;
    if (touched.settings) {
      if (auto r = put_settings(s); !r) return r;
    }
    if (touched.telemetry_from) return put_telemetry(s, *touched.telemetry_from);
    return Ok();
  }

  // Runs `body` in one transaction, committed (on disk) or rolled back whole.
  template <class F>
  Result<void, Failure> transaction(F body) {
    if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return r;
    auto r = body();
    if (r) r = db.exec("COMMIT");
    if (!r && !sqlite3_get_autocommit(db.get())) (void)db.exec("ROLLBACK");
    return r;
  }

  // Durable before each answer: WAL, with the log flushed at every commit.
  Result<void, Failure> settle() {
    if (auto r = db.exec("PRAGMA journal_mode = WAL"); !r) return r;
    return db.exec("PRAGMA synchronous = FULL");
  }
};

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Database::~Database() = default;

namespace {

// The store a database that is there holds, its connection kept in `db`; none
// when the store is to be made afresh: the file was begun and never written
// (its connection kept too), or it is not a whole store of this server's and
// was moved aside.
Result<std::optional<VaultState>, std::string> read_existing(const fs::path& file, const Database::Warn& warn,
                                                             Connection& db) {
  auto opened = Connection::open(file, SQLITE_OPEN_READWRITE);
  if (!opened) return Err(file.string() + ": " + opened.error().message);
  // A damaged file is moved aside as it is: no checkpoint folds its log into
  // it when this connection closes.
  sqlite3_db_config(opened->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  Result<VaultState, Failure> loaded = VaultState{};
  bool blank = false;
  if (auto nothing = is_blank(*opened); !nothing) {
    loaded = Err(std::move(nothing).error());
  } else if (*nothing) {
    blank = true;
  } else {
    loaded = check_and_load(*opened);
  }
  if (loaded) {
    sqlite3_db_config(opened->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    db = std::move(*opened);
    if (blank) return std::optional<VaultState>();
    return std::optional<VaultState>(std::move(*loaded));
  }
  const Failure& problem = loaded.error();
  if (!problem.damaged) return Err(file.string() + ": " + problem.message);
  opened->close();
  auto moved = move_database_aside(file);
  if (!moved) {
    return Err(file.string() + " is not a vault test server database (" + problem.message + ") and " + moved.error());
  }
  warn(file.string() + " was not a vault test server database (" + problem.message + "); it was moved to " +
       moved->string() + " (its -wal and -shm files beside it) and the vault starts empty");
  return std::optional<VaultState>();
}

}  // namespace

Result<std::unique_ptr<Database>, std::string> Database::open(const fs::path& file,
                                                              const std::optional<fs::path>& import_json,
                                                              const Warn& warn, VaultState& state) {
  auto impl = std::make_unique<Impl>();
  auto lock = take_lock(file);
  if (!lock) return Err(std::move(lock).error());
  impl->lock = *lock;
  const auto cannot = [&](const Failure& f) { return file.string() + ": " + f.message; };

  auto found = probe(file);
  if (!found) return Err(std::move(found).error());
  std::optional<VaultState> kept;
  if (*found == FileState::present) {
    auto existing = read_existing(file, warn, impl->db);
    if (!existing) return Err(std::move(existing).error());
    kept = std::move(*existing);
  }
  std::optional<JsonStore> json;
  if (import_json) {
    auto read = read_json_store(*import_json);
    if (!read) return Err(std::move(read).error());
    json = std::move(*read);
  }

  if (kept) {
    if (auto r = impl->settle(); !r) return Err(cannot(r.error()));
    make_private(file, warn);
    state = std::move(*kept);
    if (!json) return std::unique_ptr<Database>(new Database(std::move(impl)));
    // A JSON store this database was made from is moved aside now if the
    // server stopped before it could be; any other is never merged into it.
    auto st = impl->db.prepare("SELECT count(*) FROM imported WHERE sha256 = ?1");
    if (!st) return Err(cannot(st.error()));
    st->bind(1, std::string_view(json->sha256));
    if (sqlite3_step(st->get()) != SQLITE_ROW || st->integer(0) == 0) {
      warn(import_json->string() + " was left as it is: " + file.string() +
           " already holds a vault, and the two are never merged");
      return std::unique_ptr<Database>(new Database(std::move(impl)));
    }
  } else {
    // A new database, holding the JSON store when there is one that reads.
    VaultState initial;
    bool from_json = false;
    if (json) {
      auto parsed = state_from_json(json->text);
      if (parsed) {
        initial = std::move(*parsed);
        from_json = true;
      } else {
        auto moved =
            client::atomic_file::move_unreadable_aside(*import_json, "vault test server JSON store", parsed.error());
        if (!moved) {
          return Err(import_json->string() + " is not a vault test server store (" + parsed.error() +
                     ") and could not be moved aside: " + moved.error().text());
        }
        warn(import_json->string() + " was not a vault test server store (" + parsed.error() + "); it was moved to " +
             moved->string() + " and the vault starts empty");
      }
    }
    if (!impl->db.get()) {
      if (auto created = create_private(file); !created) return Err(std::move(created).error());
      auto db = Connection::open(file, SQLITE_OPEN_READWRITE);
      if (!db) return Err(cannot(db.error()));
      impl->db = std::move(*db);
    } else {
      make_private(file, warn);  // begun, but not necessarily by a server
    }
    if (auto r = impl->settle(); !r) return Err(cannot(r.error()));
    auto written = impl->transaction([&]() -> Result<void, Failure> {
      if (auto r = impl->db.exec(schema_sql()); !r) return r;
      if (auto r = impl->put_everything(initial); !r) return r;
      if (!from_json) return Ok();
      auto st = impl->db.prepare("INSERT INTO imported (sha256) VALUES (?1)");
      if (!st) return Err(std::move(st).error());
      st->bind(1, std::string_view(json->sha256));
      return impl->db.run(*st);
    });
    if (!written) return Err(cannot(written.error()));
    state = std::move(initial);
    if (!from_json) return std::unique_ptr<Database>(new Database(std::move(impl)));
  }
  // Moved aside only once the database holds it: a server stopped in between
  // finds the same file, already imported, and moves it then.
  if (auto moved = move_aside(*import_json, "imported"); !moved) {
    warn(moved.error() + "; its store is in " + file.string());
  } else {
    warn(import_json->string() + " was read into " + file.string() + " and moved to " + moved->string());
  }
  return std::unique_ptr<Database>(new Database(std::move(impl)));
}

Result<void, std::string> Database::write(const VaultState& state, const Touched& touched) {
  if (touched.empty()) return Ok();
  auto r = impl_->transaction([&] { return impl_->put_touched(state, touched); });
  if (!r) return Err(std::move(r).error().message);
  return Ok();
}

}  // namespace detail

Result<VaultState, std::string> read_database(const std::filesystem::path& file) {
  auto db = detail::Connection::open(file, SQLITE_OPEN_READONLY);
  if (!db) return Err(file.string() + ": " + db.error().message);
  auto loaded = detail::check_and_load(*db);
  if (!loaded) return Err(file.string() + ": " + loaded.error().message);
  return std::move(*loaded);
}

}  // namespace zorvic::testing
