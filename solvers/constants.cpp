#include <numbers>

#include "solvers/e04unf.h"

namespace trelvik {

double X01AAF() {
  return std::numbers::pi;
}

}  // namespace trelvik
