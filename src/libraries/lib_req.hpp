// A library a project asks for, as the web application sends it.
#pragma once

#include <boost/json.hpp>
#include <string>

#include "base/error.hpp"

namespace kavrolab::libraries {

struct LibReq {
  std::string ID;                 // "id": carried, not interpreted
  std::string Name;               // "name"
  std::string Version;            // "version": empty when not pinned
  std::string Source;             // "source"
  std::string InstallName;        // "install_name"
  std::string Header;             // "header": carried, not interpreted
  std::string Checksum;           // "checksum": what the project was locked to
  std::string ChecksumAlgorithm;  // "checksum_algorithm"
  std::string PackageID;          // "package_id": carried, not interpreted
};

// Reads the members above from a JSON object (for http::readJSON); unknown
// members are ignored, a member of another type is an error.
[[nodiscard]] base::Status decodeJSON(const boost::json::value& value, LibReq& target);

}  // namespace kavrolab::libraries
