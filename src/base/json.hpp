// JSON documents are boost::json values (objects keep insertion order, so the
// code that builds a document decides its member order). Serialize writes
// them the way the web application and the data files expect: UTF-8 with
// invalid bytes replaced by U+FFFD, "<", ">" and "&" left as they are, and
// U+2028/U+2029 escaped so the text is also safe inside a script.
#pragma once

#include <boost/json.hpp>
#include <string>

namespace kavrolab::base::json {

namespace bj = boost::json;

// Compact form, no trailing line break.
std::string Serialize(const bj::value& value);

// Indented by two spaces per level, no trailing line break; empty objects
// and arrays are written "{}" and "[]".
std::string SerializeIndented(const bj::value& value);

// Appends the JSON string literal for `text` to `out`.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace kavrolab::base::json
