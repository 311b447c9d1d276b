#include <iostream>
#include <string>
#include <vector>

#include "tools/arctester/arctest.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return arctester::RunArctest(arguments, std::cout, std::cerr);
}
