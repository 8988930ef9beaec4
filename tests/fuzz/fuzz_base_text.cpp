// SPDX-License-Identifier: MIT
// Any bytes as the base argument: the conversion must agree with a model that computes the
// same rule differently, and must never trip the sanitizers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "front_end.h"

namespace {

// The rule as arbitrary-precision arithmetic: the whole decimal number first, reduced
// modulo 2^32 only at the end, instead of wrapping at every digit.
std::int64_t model_base_text(const std::string& text) {
  std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string::npos) {
    return 0;
  }
  const bool negative = text[at] == '-';
  if (text[at] == '-' || text[at] == '+') {
    ++at;
  }
  std::vector<std::uint32_t> limbs;  // base 10^9, least significant first
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    std::uint64_t carry = static_cast<std::uint64_t>(text[at] - '0');
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t product = std::uint64_t{limb} * 10 + carry;
      limb = static_cast<std::uint32_t>(product % 1000000000);
      carry = product / 1000000000;
    }
    if (carry != 0) {
      limbs.push_back(static_cast<std::uint32_t>(carry));
    }
  }
  std::uint64_t remainder = 0;  // the number modulo 2^32
  for (auto limb = limbs.rbegin(); limb != limbs.rend(); ++limb) {
    remainder = (remainder * 1000000000 + *limb) % 4294967296;
  }
  if (negative) {
    remainder = (4294967296 - remainder) % 4294967296;
  }
  return remainder >= 2147483648 ? static_cast<std::int64_t>(remainder) - 4294967296
                                 : static_cast<std::int64_t>(remainder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));  // an argument ends at its first NUL
  const std::int64_t converted = convert_base_text(text.c_str());
  const std::int64_t expected = model_base_text(text);
  if (converted != expected) {
    std::fprintf(stderr, "\"%s\" converted to %lld, the model says %lld\n", text.c_str(),
                 static_cast<long long>(converted), static_cast<long long>(expected));
    std::abort();
  }
  return 0;
}
