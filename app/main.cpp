// The process entry of install.
#include <string_view>
#include <vector>

#include "app/dispatch.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Dispatch(args);
}
