// The SQL facility over SQLite: databases by name below the application data directory, no database
// open at start. Values are always bound as parameters, never spliced into the statement.
#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>

#include "facilities/sql.hpp"
#include "shell/args.hpp"
#include "shell/blocking.hpp"

namespace facilities {

using namespace context::literals;
namespace {

namespace fs = std::filesystem;
using shell::Call;
using shell::Json;
using shell::Reply;
using base::Result;

// Required at the start of a database name, and kept in the keys of databases_.
constexpr const char* sqlite_prefix = "sqlite:";

struct Database {
  explicit Database(sqlite3* handle) : handle(handle) {}
  // With statements still open, close_v2 puts off the real close until the last one is finalized.
  // A null handle is accepted.
  ~Database() { sqlite3_close_v2(handle); }
  std::mutex mutex;  // one statement at a time per connection
  sqlite3* handle;
};

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

std::string sqlite_error(sqlite3* db) { return std::string("数据库错误: ") + sqlite3_errmsg(db); }

// Binds a JSON list to the statement's parameters by position, which SQLite counts from 1: [7,
// "x"] sets the first to 7 and the second to "x". Parameters without a value stay NULL, while a
// surplus value makes the bind fail. A null list binds nothing.
Result<void> bind_values(sqlite3* db, sqlite3_stmt* statement, const Json& values) {
  if (values.is_null()) return {};
  if (!values.is_array()) return base::fail("数据库错误: 参数须为列表");
  int index = 1;
  for (const auto& v : values) {
    int rc = SQLITE_OK;
    if (v.is_null()) rc = sqlite3_bind_null(statement, index);
    else if (v.is_boolean()) rc = sqlite3_bind_int(statement, index, v.get<bool>() ? 1 : 0);
    else if (v.is_number_integer()) rc = sqlite3_bind_int64(statement, index, v.get<sqlite3_int64>());
    else if (v.is_number()) rc = sqlite3_bind_double(statement, index, v.get<double>());
    else if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      // SQLITE_TRANSIENT makes SQLite copy the bytes. The dumped text below needs this, as it is
      // gone before the statement runs.
      rc = sqlite3_bind_text(statement, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    } else {
      // Lists and objects are stored as their JSON text, so [1,2] is bound as the string "[1,2]".
      std::string text = v.dump();
      rc = sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return base::fail(sqlite_error(db));
    ++index;
  }
  return {};
}

// Picks the JSON type from the stored value rather than the declared column type, so rows of one
// column may differ. NULL ends in the default case.
Json column(sqlite3_stmt* statement, int i) {
  switch (sqlite3_column_type(statement, i)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(statement, i);
    case SQLITE_FLOAT: return sqlite3_column_double(statement, i);
    case SQLITE_TEXT:
      // The length is passed explicitly, so text with a NUL inside is not cut short.
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)),
                         static_cast<size_t>(sqlite3_column_bytes(statement, i)));
    case SQLITE_BLOB: {
      auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, i));
      // A blob reaches the page as a list of numbers: the bytes 01 FF become [1,255].
      return Json(std::vector<std::uint8_t>(bytes, bytes + sqlite3_column_bytes(statement, i)));
    }
    default: return nullptr;
  }
}

class Facility final : public shell::Facility {
 public:
  std::string_view name() const override { return "sql"; }

  base::Result<void> setup(shell::Runtime& runtime, const nlohmann::ordered_json*) override {
    paths_ = &runtime.paths();
    add(runtime, "sql.load"_operation, &Facility::load);
    add(runtime, "sql.execute"_operation, &Facility::execute);
    add(runtime, "sql.select"_operation, &Facility::select);
    add(runtime, "sql.close"_operation, &Facility::close);
    return {};
  }

 private:
  using Handler = void (Facility::*)(Call&, Reply&);

  // Every operation runs on the pool, never holding up the window.
  void add(shell::Runtime& runtime, context::OperationId name, Handler handler) {
    // Pool threads may run several calls at once, hence mutex_ for the map and one mutex per
    // connection.
    runtime.add_operation(name, shell::on_pool([this, handler](Call call, Reply reply) { (this->*handler)(call, reply); }));
  }

  // "sqlite:name.db" names a file directly below the application data directory.
  Result<fs::path> file_of(const std::string& db) {
    // "sqlite:notes.db" gives notes.db in the data directory; "sqlite:a/notes.db" is refused for
    // its parent path, and a name without the prefix is refused here.
    if (db.rfind(sqlite_prefix, 0) != 0) return base::fail("数据库错误: 只支持 sqlite: 数据库: " + db);
    fs::path name = db.substr(std::string_view(sqlite_prefix).size());
    if (name.empty() || name.has_parent_path() || name == "." || name == "..")
      return base::fail("数据库错误: 数据库名须为应用数据目录中的文件名: " + db);
    auto dir = paths_->app_data_dir();
    if (!dir) return dir.error();
    return *dir / name;
  }

  // Returns a shared pointer, so a connection in use survives a close() that removes it from the
  // map.
  std::shared_ptr<Database> find(const std::string& db) {
    std::lock_guard lock(mutex_);
    auto it = databases_.find(db);
    return it == databases_.end() ? nullptr : it->second;
  }

  void load(Call& call, Reply& reply) {
    auto db = shell::arg<std::string>(call.command, call.args, "db");
    if (!db) return reply.reject(db.error().text);
    // Loading a name that is already open succeeds and keeps the existing connection.
    if (find(*db)) return reply.resolve(*db);
    auto file = file_of(*db);
    if (!file) return reply.reject(file.error().text);
    std::error_code ec;
    // The error code is not looked at: if the directory could not be made, opening the file below
    // fails and reports it.
    fs::create_directories(file->parent_path(), ec);
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(file->c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // Takes ownership before the result is checked, because SQLite usually returns a handle even
    // when opening fails, and it must still be closed. The error text is read while this owner is
    // alive.
    auto database = std::make_shared<Database>(handle);
    if (rc != SQLITE_OK) return reply.reject(sqlite_error(handle));
    std::lock_guard lock(mutex_);
    // Two loads of one name can both get past find(). emplace keeps the first connection, and the
    // later one is closed when its last owner goes.
    databases_.emplace(*db, std::move(database));
    reply.resolve(*db);
  }

  // Prepares the statement of the call on its database with its values bound.
  Result<std::pair<std::shared_ptr<Database>, Statement>> prepare(Call& call) {
    auto db = shell::arg<std::string>(call.command, call.args, "db");
    auto query = shell::arg<std::string>(call.command, call.args, "query");
    if (!db) return db.error();
    if (!query) return query.error();
    auto database = find(*db);
    if (!database) return base::fail("数据库未加载: " + *db);
    sqlite3_stmt* raw = nullptr;
    // Compiles the first statement of the text; with no tail pointer, whatever follows it is not
    // run.
    if (sqlite3_prepare_v2(database->handle, query->c_str(), static_cast<int>(query->size()), &raw, nullptr) !=
        SQLITE_OK)
      return base::fail(sqlite_error(database->handle));
    Statement statement(raw);
    // SQLite reports success with a null statement for blank text or a lone comment.
    if (!statement) return base::fail("数据库错误: 空语句");
    if (auto bound = bind_values(database->handle, raw, call.args.value("values", Json())); !bound) return bound.error();
    // The pair keeps the connection alive as long as the statement, and its second member, the
    // statement, is destroyed first.
    return std::make_pair(std::move(database), std::move(statement));
  }

  void execute(Call& call, Reply& reply) {
    auto prepared = prepare(call);
    if (!prepared) return reply.reject(prepared.error().text);
    auto& [database, statement] = *prepared;
    std::lock_guard lock(database->mutex);
    int rc;
    // Rows that the statement returns are skipped, but it must be stepped to the end to complete.
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return reply.reject(sqlite_error(database->handle));
    // Both numbers belong to the connection, not the statement, so they are read under the same
    // lock as the steps; another call's insert would change them.
    reply.resolve(Json::array({sqlite3_changes64(database->handle), sqlite3_last_insert_rowid(database->handle)}));
  }

  void select(Call& call, Reply& reply) {
    auto prepared = prepare(call);
    if (!prepared) return reply.reject(prepared.error().text);
    auto& [database, statement] = *prepared;
    std::lock_guard lock(database->mutex);
    // All rows are gathered in memory before the reply. Each is an object keyed by column name, so
    // of two columns with the same name the later one wins, unless the query gives them aliases.
    Json rows = Json::array();
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
      Json row = Json::object();
      for (int i = 0; i < sqlite3_column_count(statement.get()); ++i)
        row[sqlite3_column_name(statement.get(), i)] = column(statement.get(), i);
      rows.push_back(std::move(row));
    }
    // An error part way through rejects the call, and the rows read so far are discarded.
    if (rc != SQLITE_DONE) return reply.reject(sqlite_error(database->handle));
    reply.resolve(rows);
  }

  void close(Call& call, Reply& reply) {
    auto db = shell::optional_arg<std::string>(call.command, call.args, "db");
    if (!db) return reply.reject(db.error().text);
    std::lock_guard lock(mutex_);
    // With a name, closes that database and answers whether it was open; without one, closes them
    // all and answers whether there were any. Statements still running hold their own reference,
    // so their connection closes after they finish.
    if (*db) return reply.resolve(databases_.erase(**db) > 0);
    bool any = !databases_.empty();
    databases_.clear();
    reply.resolve(any);
  }

  const shell::PathService* paths_ = nullptr;
  std::mutex mutex_;
  // Keyed by the full name the page uses, prefix included, such as "sqlite:notes.db".
  std::map<std::string, std::shared_ptr<Database>> databases_;
};

}  // namespace

std::unique_ptr<shell::Facility> make_sql_facility() { return std::make_unique<Facility>(); }

}  // namespace facilities
