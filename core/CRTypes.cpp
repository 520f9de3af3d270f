#include "core/CRTypes.h"

namespace varnoth {

int CompareKeyText(std::string_view a, std::string_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned ca = static_cast<unsigned char>(a[i]);
    unsigned cb = static_cast<unsigned char>(b[i]);
    if (ca == cb) continue;
    if (ca >= 'a' && ca <= 'z') ca -= 32;
    if (cb >= 'a' && cb <= 'z') cb -= 32;
    if (ca == cb) continue;
    // Lead bytes EE/EF start U+E000..U+FFFF, which UTF-16 orders after the
    // surrogate pairs of the supplementary planes (lead bytes F0..F4).
    if ((ca == 0xEE || ca == 0xEF) && cb >= 0xF0) return 1;
    if ((cb == 0xEE || cb == 0xEF) && ca >= 0xF0) return -1;
    return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void ListIndexError(Integer index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

void TStrValueStringList::CheckNewValue(const String&, const String&) {}

}  // namespace varnoth
