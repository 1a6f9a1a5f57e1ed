/*
 * Stores header fields as a vector of name/value pairs that is searched linearly with
 * case-insensitive name matching, so duplicates keep their arrival order.
 */
#include "server/http_types.hpp"

#include <algorithm>

namespace kavrolab::server {

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (EqualsIgnoreCase(key, name)) {
      return value;
    }
  }
  // An absent name and a present empty value both give an empty view, so use Has to tell them
  // apart.
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
}

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Set(std::string name, std::string value) {
  Remove(name);
  Add(std::move(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
}

}  // namespace kavrolab::server
