// The user's NSS databases, read and changed through certutil (Debian
// libnss3-tools). Every run gets its arguments as a list, never a shell line.
#include "platform/trust_store.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/directories.hpp"
#include "platform/subprocess.hpp"

namespace kavrolab::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCertutilMissing =
    "certutil tidak ditemukan (pasang paket libnss3-tools)";
// Trust for TLS servers, nothing for e-mail or code signing.
constexpr std::string_view kAuthorityTrust = "C,,";
// A nickname holds only certificates of one subject; far fewer than this.
constexpr int kMaxRemovalsPerNickname = 100;

struct Run {
  StoreError startError;
  Completed done;
  // Success needs all four: the spawn worked, the process exited rather than being killed by a
  // signal, its code was 0, and it was not killed at the deadline.
  [[nodiscard]] bool succeeded() const {
    return !startError && done.status.Exited() && done.status.code == 0 && !done.timedOut;
  }
};

// Strips spaces, tabs, CR and LF from both ends. For example, "  ab \n" gives begin 2, end 3 and
// length 2, so the result is "ab"; all-whitespace input gives an empty string.
std::string trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) {
    return {};
  }
  const auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

bool present(const fs::path& path) {
  std::error_code ec;
  // A filesystem error counts as absent and is not reported.
  return fs::exists(path, ec);
}

bool hasDatabase(const fs::path& dir) {
  return present(dir / "cert9.db");
}

// "C,,", "CT,C,c", ",,": the three trust fields of a listing line.
bool isTrustField(std::string_view token) {
  // Exactly two commas split the token into three fields. A word with no commas, such as the last
  // word of a nickname, is rejected here.
  if (std::count(token.begin(), token.end(), ',') != 2) {
    return false;
  }
  // Only letters and commas are allowed, and empty fields pass, so ",," is accepted.
  return std::all_of(token.begin(), token.end(), [](char c) {
    return c == ',' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

struct Listed {
  std::string nickname;
  bool trustedAuthority = true;  // every certificate under the nickname is
};

// Parses "certutil -L": a header, then per certificate its nickname padded
// to a column and its trust fields as the last word.
std::vector<Listed> parseListing(const std::string& text) {
  std::vector<Listed> out;
  // Maps each nickname to its index in `out`, so entries keep the order in which they first appear
  // while repeats merge into one entry.
  std::map<std::string, std::size_t> seen;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string line = trimmed(std::string_view(text).substr(start, end - start));
    start = end + 1;
    const auto space = line.find_last_of(" \t");
    // Header lines, and any line whose last word is not a trust field, are skipped.
    if (space == std::string::npos || !isTrustField(std::string_view(line).substr(space + 1))) {
      continue;
    }
    // The nickname is everything before the last space, so nicknames with spaces survive; trimming
    // drops the column padding.
    const std::string nickname = trimmed(std::string_view(line).substr(0, space));
    if (nickname.empty()) {
      continue;
    }
    // The SSL field is the text before the first comma; isTrustField guaranteed that comma exists.
    // For "CT,C,c" the field is "CT", which contains 'C', so the certificate counts as an
    // authority.
    const std::string ssl = line.substr(space + 1, line.find(',', space + 1) - space - 1);
    const bool authority = ssl.find('C') != std::string::npos;
    auto [it, inserted] = seen.emplace(nickname, out.size());
    if (inserted) {
      out.push_back(Listed{nickname, authority});
    } else {
      // The merged value stays true only if every certificate under the nickname is an authority;
      // a single ",," entry makes it false.
      out[it->second].trustedAuthority = out[it->second].trustedAuthority && authority;
    }
  }
  return out;
}

void addProfiles(const fs::path& root, std::vector<std::string>& out) {
  std::error_code ec;
  std::vector<fs::path> profiles;
  // Any error, including a missing root folder, ends the scan quietly and keeps what was found so
  // far.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && hasDatabase(it->path())) {
      profiles.push_back(it->path());
    }
  }
  // Sorted so repeated calls return profiles in the same order, whatever order the directory
  // yields.
  std::sort(profiles.begin(), profiles.end());
  for (const auto& profile : profiles) {
    out.push_back(profile.string());
  }
}

// A private temporary file holding `content`; empty path on failure.
fs::path writeTempFile(const std::string& content, std::error_code& ec) {
  std::string pattern = (fs::temp_directory_path(ec) / "kavrolab-ca-XXXXXX.pem").string();
  if (ec) {
    return {};
  }
  // mkstemps replaces the XXXXXX, leaves the 4-character ".pem" suffix as it is, and creates the
  // file exclusively.
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
    return {};
  }
  std::size_t done = 0;
  // A write may store fewer bytes than asked, so the loop resumes from `done`; a write interrupted
  // by a signal is retried.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      ec.assign(errno, std::generic_category());
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A partly written file is deleted, and the caller gets an empty path.
  if (ec) {
    ::unlink(pattern.c_str());
    return {};
  }
  return pattern;
}

Run runCertutil(const NssOptions& options, std::vector<std::string> args) {
  // The program becomes argv[0]; a name without "/" is looked up in PATH by the spawn.
  args.insert(args.begin(), options.certutil);
  SpawnOptions spawn;
  spawn.argv = std::move(args);
  std::error_code ec;
  Run run;
  run.done = RunToCompletion(spawn, options.timeout, ec);
  // A program not found gives the same message as Open's check.
  if (ec == std::errc::no_such_file_or_directory) {
    run.startError.message = std::string(kCertutilMissing);
  } else if (ec) {
    run.startError.message = "certutil: " + ec.message();
  }
  return run;
}

// Reports the first cause that applies, in this order: spawn failure, timeout, signal, then the
// exit code with certutil's own words.
StoreError failure(const Run& run, std::string_view what, const std::string& location) {
  if (run.startError) {
    return run.startError;
  }
  std::string message = "certutil " + std::string(what) + " " + location + ": ";
  if (run.done.timedOut) {
    return StoreError{message + "tidak selesai dalam batas waktu"};
  }
  // Stderr is preferred, with stdout used when stderr is empty; trimming drops the trailing
  // newline.
  const std::string said = trimmed(run.done.err.empty() ? run.done.out : run.done.err);
  if (!run.done.status.Exited()) {
    return StoreError{message + "signal " + std::to_string(run.done.status.signal)};
  }
  return StoreError{message + "exit status " + std::to_string(run.done.status.code) +
                    (said.empty() ? "" : ": " + said)};
}

bool certutilFound(const std::string& program) {
  // A bare name is searched in PATH, while a name containing "/" must exist at that path.
  return program.find('/') == std::string::npos ? FindInPath(program) : present(program);
}

std::string database(const std::string& location) {
  // The "sql:" prefix selects NSS's SQLite format, whose file is the cert9.db that hasDatabase
  // checks for.
  return "sql:" + location;
}

StoreError createDatabase(const NssOptions& options, const fs::path& dir) {
  std::error_code ec;
  CreateDirectoriesOwnerOnly(dir, ec);
  if (ec) {
    return StoreError{"mkdir " + dir.string() + ": " + ec.message()};
  }
  // The database gets an empty password, so later certutil runs need no prompt.
  const Run run = runCertutil(options, {"-N", "-d", database(dir.string()), "--empty-password"});
  return run.succeeded() ? StoreError{} : failure(run, "-N", dir.string());
}

// What identifies one state of a database file: a write changes its size,
// its times or, when replaced, its inode.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  // Defaulted equality compares every field, so two stamps differ if a file appeared, vanished,
  // grew or was replaced.
  bool operator==(const FileStamp&) const = default;
};

// The files certutil writes: the database and SQLite's journals beside it.
using DatabaseStamp = std::array<FileStamp, 3>;

std::int64_t nanoseconds(const timespec& time) {
  // For example, tv_sec 2 and tv_nsec 5 give 2000000005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// No stamp when a file was written within `settle`: a write within the same
// tick of the file clock as a listing would leave the stamp as it was.
std::optional<DatabaseStamp> stampOf(const fs::path& dir, std::chrono::milliseconds settle) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  DatabaseStamp stamp;
  std::size_t at = 0;
  for (const char* name : {"cert9.db", "cert9.db-journal", "cert9.db-wal"}) {
    struct stat info {};
    FileStamp& file = stamp[at++];
    // A missing file leaves its entry at the default, with exists false. Any other stat error
    // yields no stamp, so nothing is cached.
    if (::stat((dir / name).c_str(), &info) != 0) {
      if (errno != ENOENT) {
        return std::nullopt;
      }
      continue;
    }
    file = FileStamp{true,
                     info.st_dev,
                     info.st_ino,
                     info.st_size,
                     nanoseconds(info.st_mtim),
                     nanoseconds(info.st_ctim)};
    // Uses the later of the modification and change times. With settle at 1000 ms, a file changed
    // 300 ms ago yields no stamp.
    if (nanoseconds(now) - std::max(file.modifiedNs, file.changedNs) <
        std::chrono::nanoseconds(settle).count()) {
      return std::nullopt;
    }
  }
  return stamp;
}

}  // namespace

// Held through a shared_ptr. `mu` guards the map, which keeps one listing per location and filter
// together with the stamp taken before it.
struct NssTrustStore::ListingCache {
  struct Listing {
    DatabaseStamp stamp;
    std::vector<StoredEntry> entries;
  };
  std::mutex mu;
  std::map<std::pair<std::string, bool>, Listing> listings;  // by location, authoritiesOnly
};

NssTrustStore::NssTrustStore(NssOptions options)
    : options_(std::move(options)), listings_(std::make_shared<ListingCache>()) {}

std::vector<std::string> NssTrustStore::Locations() const {
  std::vector<std::string> out;
  if (options_.home.empty()) {
    return out;
  }
  const fs::path& home = options_.home;
  // Shared databases come first, in this fixed order, then Firefox profiles from each kind of
  // install.
  for (const fs::path& shared : {home / ".pki/nssdb", home / ".local/share/pki/nssdb",
                                 home / "snap/chromium/current/.pki/nssdb"}) {
    if (hasDatabase(shared)) {
      out.push_back(shared.string());
    }
  }
  addProfiles(home / ".mozilla/firefox", out);
  addProfiles(home / "snap/firefox/common/.mozilla/firefox", out);
  addProfiles(home / ".var/app/org.mozilla.firefox/.mozilla/firefox", out);
  return out;
}

StoreError NssTrustStore::Open(std::vector<std::string>& locations) {
  locations.clear();
  if (options_.home.empty()) {
    return StoreError{"folder rumah pengguna tidak diketahui"};
  }
  if (!certutilFound(options_.certutil)) {
    return StoreError{std::string(kCertutilMissing)};
  }
  // Chromium reads ~/.pki/nssdb when that folder exists and otherwise
  // ~/.local/share/pki/nssdb, which it creates. Making the legacy folder
  // here would turn Chromium away from a database the user already has.
  const fs::path legacy = options_.home / ".pki/nssdb";
  const fs::path current = options_.home / ".local/share/pki/nssdb";
  const bool haveLegacy = present(legacy);
  const bool haveCurrent = present(current);
  for (const auto& [dir, wanted] :
       {std::pair{legacy, haveLegacy}, std::pair{current, haveCurrent || !haveLegacy}}) {
    if (wanted && !hasDatabase(dir)) {
      if (StoreError err = createDatabase(options_, dir)) {
        return err;
      }
    }
  }
  // Read back from disk, so databases created just above are included.
  locations = Locations();
  return {};
}

StoreError NssTrustStore::List(const std::string& location, bool authoritiesOnly,
                               std::vector<StoredEntry>& out) {
  out.clear();
  const auto key = std::make_pair(location, authoritiesOnly);
  // No stamp means a recent write or a stat error; the cache is then neither read nor written.
  const std::optional<DatabaseStamp> before = stampOf(location, options_.settle);
  if (before) {
    // The lock covers only the map. certutil runs unlocked, so two callers may list the same
    // database at once.
    const std::lock_guard lock(listings_->mu);
    if (auto kept = listings_->listings.find(key);
        kept != listings_->listings.end() && kept->second.stamp == *before) {
      out = kept->second.entries;
      return {};
    }
  }
  if (StoreError err = listFromCertutil(location, authoritiesOnly, out)) {
    return err;
  }
  // Kept only when nothing wrote to the database during the listing.
  if (before && stampOf(location, options_.settle) == before) {
    const std::lock_guard lock(listings_->mu);
    listings_->listings[key] = ListingCache::Listing{*before, out};
  }
  return {};
}

StoreError NssTrustStore::listFromCertutil(const std::string& location, bool authoritiesOnly,
                                           std::vector<StoredEntry>& out) const {
  // One listing gives the nicknames, then one run per nickname dumps its certificates; -a asks for
  // ASCII (PEM) output.
  const Run listing = runCertutil(options_, {"-L", "-d", database(location)});
  if (!listing.succeeded()) {
    return failure(listing, "-L", location);
  }
  for (const Listed& item : parseListing(listing.done.out)) {
    if (authoritiesOnly && !item.trustedAuthority) {
      continue;
    }
    const Run dump =
        runCertutil(options_, {"-L", "-d", database(location), "-n", item.nickname, "-a"});
    // A nickname removed since the listing is simply gone.
    if (dump.succeeded()) {
      out.push_back(StoredEntry{item.nickname, dump.done.out, item.trustedAuthority});
    }
  }
  return {};
}

StoreError NssTrustStore::AddAuthority(const std::string& location, const std::string& nickname,
                                       const std::string& pem) {
  std::error_code ec;
  const fs::path file = writeTempFile(pem, ec);
  if (ec) {
    return StoreError{"writing a temporary certificate file: " + ec.message()};
  }
  const Run run = runCertutil(options_, {"-A", "-d", database(location), "-n", nickname, "-t",
                                         std::string(kAuthorityTrust), "-i", file.string()});
  // The temporary file is removed whether or not the add succeeded.
  fs::remove(file, ec);
  return run.succeeded() ? StoreError{} : failure(run, "-A", location);
}

StoreError NssTrustStore::Remove(const std::string& location, const std::string& nickname) {
  // certutil -D removes one certificate of a nickname per run.
  for (int round = 0; round < kMaxRemovalsPerNickname; ++round) {
    const Run removal = runCertutil(options_, {"-D", "-d", database(location), "-n", nickname});
    // Each success removed one certificate, so the loop tries again until a removal fails.
    if (removal.succeeded()) {
      continue;
    }
    // A failed removal is fine when nothing is left under the nickname.
    const Run probe = runCertutil(options_, {"-L", "-d", database(location)});
    // If the probe itself fails, the removal's own failure is returned.
    if (probe.succeeded()) {
      const auto left = parseListing(probe.done.out);
      if (std::none_of(left.begin(), left.end(),
                       [&](const Listed& item) { return item.nickname == nickname; })) {
        return {};
      }
    }
    return failure(removal, "-D", location);
  }
  // Reached only after 100 removals in a row all succeeded.
  return StoreError{"certutil -D " + location + ": " + nickname + " tidak terhapus"};
}

}  // namespace kavrolab::platform
