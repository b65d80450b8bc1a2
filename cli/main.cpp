// trelvik: four-bar linkage synthesis from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "cli/app.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return trelvik::cli::run_trelvik(args, std::cout, std::cerr);
}
