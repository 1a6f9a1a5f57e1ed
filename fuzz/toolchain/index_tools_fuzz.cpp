// Counting tools in an arbitrary index text, and classifying an arbitrary
// failed install output: neither may crash, and the class is one of the
// known codes with a detail of at most its line count.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.hpp"
#include "toolchain/cores.hpp"
#include "toolchain/index_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (kavrolab::toolchain::CountToolsInIndex(text, "esp32", "esp32", "3.0.7") < -1) {
    std::abort();
  }
  const kavrolab::base::HomeMask mask("/home/u");
  const auto error = kavrolab::toolchain::ClassifyCoreInstall("v:a", text, mask.Apply(text));
  const std::string_view code = error.code();
  const bool known = code == "CORE_NOT_FOUND" || code == "DISK_FULL" ||
                     code == "CORE_CHECKSUM_MISMATCH" || code == "TC_CORE_INSTALL_FAILED";
  const auto lines = std::count(error.detail().begin(), error.detail().end(), '\n') + 1;
  if (!known || lines > 8) {
    std::abort();
  }
  return 0;
}
