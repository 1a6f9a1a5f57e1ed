// The certificate stores browsers consult when they decide whether to trust a
// TLS server. A store holds entries under nicknames; the layer above decides
// which certificates to add or remove, this one only reads and writes stores.
// On Linux the stores are the user's NSS databases, managed with certutil.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kavrolab::platform {

// What a store call failed with, in words for the log; empty on success.
struct [[nodiscard]] StoreError {
  std::string message;
  explicit operator bool() const { return !message.empty(); }
};

// The certificates a store keeps under one nickname.
struct StoredEntry {
  std::string nickname;
  std::string pem;                // every certificate under the nickname, PEM "CERTIFICATE"
  bool trustedAuthority = false;  // trusted to issue TLS server certificates
};

class TrustStore {
 public:
  virtual ~TrustStore() = default;

  // The stores that exist now, creating none.
  [[nodiscard]] virtual std::vector<std::string> Locations() const = 0;

  // Makes sure the store a browser would create for itself exists, then
  // returns every store as Locations does.
  virtual StoreError Open(std::vector<std::string>& locations) = 0;

  // The entries of one store; with `authoritiesOnly`, only those trusted to
  // issue TLS server certificates.
  virtual StoreError List(const std::string& location, bool authoritiesOnly,
                          std::vector<StoredEntry>& out) = 0;

  // Adds the certificate in `pem` to one store as a trusted authority for TLS
  // servers. Adding a certificate the store holds already sets its trust.
  virtual StoreError AddAuthority(const std::string& location, const std::string& nickname,
                                  const std::string& pem) = 0;

  // Removes every certificate under `nickname` from one store; a nickname
  // that is not there is no error.
  virtual StoreError Remove(const std::string& location, const std::string& nickname) = 0;
};

struct NssOptions {
  std::filesystem::path home;         // the user's home folder
  std::string certutil = "certutil";  // the program, looked up in PATH without a "/"
  std::chrono::milliseconds timeout = std::chrono::seconds(30);  // per certutil run
  // A listing is reused only while the database files are unchanged, and
  // files written more recently than this are listed afresh: their times
  // come from a clock of a few milliseconds' steps.
  std::chrono::milliseconds settle = std::chrono::seconds(2);
};

// The NSS databases of a Linux desktop user: the shared ones Chromium reads
// (~/.pki/nssdb, ~/.local/share/pki/nssdb and the snap Chromium's) and those
// of Firefox profiles (~/.mozilla/firefox/*, the snap's and the Flatpak's),
// counted only when they hold a "cert9.db". certutil runs without a shell.
class NssTrustStore final : public TrustStore {
 public:
  explicit NssTrustStore(NssOptions options);

  [[nodiscard]] std::vector<std::string> Locations() const override;
  StoreError Open(std::vector<std::string>& locations) override;
  StoreError List(const std::string& location, bool authoritiesOnly,
                  std::vector<StoredEntry>& out) override;
  StoreError AddAuthority(const std::string& location, const std::string& nickname,
                          const std::string& pem) override;
  StoreError Remove(const std::string& location, const std::string& nickname) override;

 private:
  // Listings are kept, and reused while the database files keep their
  // size and times (certutil takes tens of milliseconds a run, and the
  // status asks every few seconds); shared by copies of this store.
  struct ListingCache;

  StoreError listFromCertutil(const std::string& location, bool authoritiesOnly,
                              std::vector<StoredEntry>& out) const;

  NssOptions options_;
  std::shared_ptr<ListingCache> listings_;
};

}  // namespace kavrolab::platform
