// The quorvel program. Until the command-line shell is assembled, it answers
// --version and refuses every verb with an internal "not built yet" envelope.
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kProduct = "quorvel";
constexpr std::string_view kVersion = "0.532.0";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      std::printf("%.*s %.*s\n", static_cast<int>(kProduct.size()), kProduct.data(),
                  static_cast<int>(kVersion.size()), kVersion.data());
      return 0;
    }
  }
  std::fputs(
      "{\"ok\":false,\"data\":null,\"findings\":[],\"warnings\":[],\"error\":{\"code\":"
      "\"E-INTERNAL\",\"message\":\"not built yet\",\"remedy\":null,\"retryable\":false},"
      "\"schema_version\":1}\n",
      stdout);
  return 4;
}
