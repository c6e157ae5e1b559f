#include "platform/text/cp932.h"

#include <cerrno>
#include <iconv.h>

namespace lumivo::text {
namespace {

// One conversion with a descriptor of its own, so that connection threads never
// share iconv state.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view input) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return std::nullopt;
  }
  std::string output(input.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  size_t used = 0;
  bool ok = true;
  while (inLeft > 0) {
    char* out = output.data() + used;
    size_t outLeft = output.size() - used;
    size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    used = output.size() - outLeft;
    if (rc != static_cast<size_t>(-1)) {
      break;
    }
    if (errno == E2BIG) {
      output.resize(output.size() * 2);
      continue;
    }
    // EILSEQ: no such character; EINVAL: the input ends inside a character.
    ok = false;
    break;
  }
  iconv_close(cd);
  if (!ok) {
    return std::nullopt;
  }
  output.resize(used);
  return output;
}

}  // namespace

std::optional<std::string> ToCp932(std::string_view utf8) { return Convert("CP932", "UTF-8", utf8); }

std::optional<std::string> FromCp932(std::string_view cp932) { return Convert("UTF-8", "CP932", cp932); }

}  // namespace lumivo::text
