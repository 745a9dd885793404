// The kernel translation's token pass on any unit: it never crashes; what it translates keeps its
// line count (the compiler's diagnostics depend on it); what it refuses gets one diagnostic at a
// file, line and column; and a unit with nothing to translate (no "<<<", no kernel, shared,
// device, constant or launch bounds marker, no clock) comes out byte for byte as it went in,
// whatever its brackets, literals and comments.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "translate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string unit(reinterpret_cast<const char*>(data), size);
  const kivcu_translate::result r = kivcu_translate::translate(unit, "fuzz.cu");
  const bool nothing = unit.find("<<<") == std::string::npos &&
                       unit.find("__kivcu_global__") == std::string::npos &&
                       unit.find("__kivcu_shared__") == std::string::npos &&
                       unit.find("__kivcu_device__") == std::string::npos &&
                       unit.find("__kivcu_constant__") == std::string::npos &&
                       unit.find("__kivcu_launch_bounds__") == std::string::npos &&
                       unit.find("clock") == std::string::npos;
  if (nothing) {
    FUZZ_CHECK(r.ok, "a unit with nothing to translate was refused: %s", r.error.c_str());
    FUZZ_CHECK(r.text == unit, "a unit with nothing to translate was changed");
  }
  if (r.ok) {
    const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    FUZZ_CHECK(lines(r.text) == lines(unit), "%ld lines became %ld", static_cast<long>(lines(unit)),
               static_cast<long>(lines(r.text)));
  } else {
    FUZZ_CHECK(
        r.error.find(": error: ") != std::string::npos && r.error.find('\n') == std::string::npos,
        "not one diagnostic: %s", r.error.c_str());
  }
  return 0;
}
