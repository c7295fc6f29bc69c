#include <string>
#include <vector>

#include "shell/app/app_startup.h"
#include "shell/app/headless_wait.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kv::run_app(args, kv::headless_app_hooks());
}
