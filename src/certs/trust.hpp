// Trust in the agent's CA: whether the leaf already verifies against the
// roots browsers use, adding the CA to the user's stores and removing every
// CA of the agent from them again.
#pragma once

#include <string>

#include "base/error.hpp"
#include "certs/bundle.hpp"
#include "platform/environment.hpp"
#include "platform/trust_store.hpp"

namespace kavrolab::certs {

// Whether the leaf verifies for the address "127.0.0.1", for server
// authentication, now, against the system's root bundle plus the
// authorities the user's stores trust, with no intermediates offered (the CA
// itself must be trusted). A store that cannot be read adds nothing. The
// system's roots are where SSL_CERT_DIR and SSL_CERT_FILE (read through
// `env`) or OpenSSL's defaults say.
[[nodiscard]] bool VerifiedBySystem(const Bundle& bundle, platform::TrustStore& store,
                                    const platform::EnvLookup& env = platform::GetEnv);

// Adds the CA as a trusted authority to every store that does not trust it
// yet, creating the store a browser would create when there is none. Stores
// that trust it already are not touched. Errors: "membuka penyimpanan
// sertifikat: ...", "membaca sertifikat CA: ...", "memasang sertifikat CA:
// ..." with the first store that failed, after trying them all.
[[nodiscard]] base::Status Trust(const Bundle& bundle, platform::TrustStore& store);

// Removes every certificate whose subject common name is "Kavro Lab Local
// Agent CA" from every store, whichever CA of the agent it is. Returns the
// first failure after trying all.
[[nodiscard]] base::Status Untrust(platform::TrustStore& store);

// The nickname the CA is stored under: its common name and the start of its
// SHA-256 digest, so that a renewed CA gets a name of its own.
[[nodiscard]] std::string Nickname(const X509* ca);

}  // namespace kavrolab::certs
