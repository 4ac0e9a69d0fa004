// The process entry of install.
#include <csignal>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "app/out_of_memory.h"

int main(int argc, char** argv) {
  // Neither a closed standard output (install auto ... | head -1) nor a file-size limit may end an
  // install halfway: the write fails instead (EPIPE, EFBIG) and goes the way of any failed write.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  EndWhenMemoryRunsOut();

  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Dispatch(args);
}
