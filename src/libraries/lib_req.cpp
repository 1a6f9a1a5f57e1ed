// Decoding a LibReq from a request body.
#include "libraries/lib_req.hpp"

#include "http/envelope.hpp"

namespace kavrolab::libraries {

// One MemberReader over `value` reads every LibReq field under its JSON key. The outcome of all
// the reads is reported only once, through status() at the end of the chain.
base::Status decodeJSON(const boost::json::value& value, LibReq& target) {
  return http::MemberReader(value)
      .String("id", target.ID)
      .String("name", target.Name)
      .String("version", target.Version)
      .String("source", target.Source)
      .String("install_name", target.InstallName)
      .String("header", target.Header)
      .String("checksum", target.Checksum)
      .String("checksum_algorithm", target.ChecksumAlgorithm)
      .String("package_id", target.PackageID)
      .status();
}

}  // namespace kavrolab::libraries
