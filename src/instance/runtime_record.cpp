// "runtime.json" with Boost.JSON, written atomically.
#include "instance/runtime_record.hpp"

#include <boost/json.hpp>
#include <limits>
#include <type_traits>

#include "base/atomic_file.hpp"
#include "base/file_read.hpp"
#include "base/json.hpp"

namespace kavrolab::instance {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

// Reads one member into `field` when present; false when its type is wrong
// (a null leaves the field as it is).
template <typename T>
bool member(const bj::object& object, std::string_view key, T& field) {
  // A missing member and a JSON null both count as success and leave `field` at the value the
  // caller gave it, so a record written without some key still reads, with that key's default.
  const bj::value* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) {
    return true;
  }
  // The branch is chosen at compile time from the field's type. Strings and booleans must match
  // exactly: "true" as a string for "https" fails the whole read rather than being converted.
  if constexpr (std::is_same_v<T, std::string>) {
    if (!value->is_string()) {
      return false;
    }
    field = std::string(value->get_string());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value->is_bool()) {
      return false;
    }
    field = value->get_bool();
  } else {
    // Every other field type goes through the number branch. Only values that Boost.JSON holds as
    // int64 pass, so 8080.0 or "8080" for "port" is rejected. The range check is what matters for
    // `int`: a port of 4294967296 fits int64 but exceeds int's maximum, so it returns false
    // instead of being truncated.
    const auto number = value->if_int64();
    if (number == nullptr || *number < std::numeric_limits<T>::min() ||
        *number > std::numeric_limits<T>::max()) {
      return false;
    }
    field = static_cast<T>(*number);
  }
  return true;
}

}  // namespace

std::string Encode(const Runtime& record) {
  // A Boost.JSON object keeps insertion order, so the members come out in exactly the order
  // assigned below.
  bj::object out;
  out["agent"] = record.Agent;
  out["version"] = record.Version;
  out["pid"] = record.PID;
  out["port"] = record.Port;
  out["started_at"] = record.StartedAt;
  out["owner"] = record.Owner;
  out["executable"] = record.Executable;
  out["cert_fingerprint"] = record.CertFingerprint;
  out["ca_fingerprint"] = record.CAFingerprint;
  out["https"] = record.HTTPS;
  out["http"] = record.HTTP;
  return base::json::SerializeIndented(out);
}

// The permissions give owner read and write and everyone else read only (0644).
base::Status Write(const fs::path& path, const Runtime& record) {
  return base::WriteFileAtomic(path, Encode(record),
                               fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read);
}

std::optional<Runtime> Read(const fs::path& path) {
  const auto text = base::ReadWholeFile(path);
  if (!text.ok()) {
    return std::nullopt;
  }
  boost::system::error_code ec;
  const bj::value parsed = bj::parse(*text, ec);
  if (ec || !parsed.is_object()) {
    return std::nullopt;
  }
  const bj::object& object = parsed.get_object();
  // The record starts from the defaults, so any member absent from the file keeps its default. The
  // && chain stops at the first member with a wrong type.
  Runtime record;
  const bool ok =
      member(object, "agent", record.Agent) && member(object, "version", record.Version) &&
      member(object, "pid", record.PID) && member(object, "port", record.Port) &&
      member(object, "started_at", record.StartedAt) && member(object, "owner", record.Owner) &&
      member(object, "executable", record.Executable) &&
      member(object, "cert_fingerprint", record.CertFingerprint) &&
      member(object, "ca_fingerprint", record.CAFingerprint) &&
      member(object, "https", record.HTTPS) && member(object, "http", record.HTTP);
  if (!ok) {
    return std::nullopt;
  }
  return record;
}

// For example, with a record naming pid 100 and a caller passing 200, the file is left alone. A
// record that cannot be read or parsed is also left, and a failed delete is ignored.
void Remove(const fs::path& path, std::int64_t pid) {
  const std::optional<Runtime> record = Read(path);
  if (!record || record->PID != pid) {
    return;
  }
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace kavrolab::instance
