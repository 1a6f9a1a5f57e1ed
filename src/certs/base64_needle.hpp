// Finding bytes inside base64 text without decoding it: a system bundle holds
// a hundred or more roots, and the status asks which of them could issue the
// leaf every few seconds.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kavrolab::certs {

class Base64Needle {
 public:
  explicit Base64Needle(std::string_view bytes);

  // Whether the base64 text `encoded` (line breaks and other white space
  // allowed) may hold the bytes: never false when it does, rarely true when
  // it does not, so a match still needs the decoded bytes compared.
  [[nodiscard]] bool MayBeIn(std::string_view encoded) const;

 private:
  // Base64 turns each group of three bytes into four characters, so the
  // bytes leave one of three texts, by where they start within a group: the
  // encoding of their whole groups once the bytes before the first group
  // boundary are skipped. Empty where no whole group is left.
  std::array<std::string, 3> signs_;
};

}  // namespace kavrolab::certs
