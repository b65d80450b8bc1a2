// What the solvers' argument lists ask of a caller besides the problem: the
// lengths of E04UNF's IWORK and WORK, and the bound value read as absent.
#pragma once

namespace trelvik {

// Least IWORK and WORK lengths for M residuals, N variables, NCLIN linear and
// NCNLN nonlinear constraints.
constexpr long required_liwork(int n, int nclin, int ncnln) {
  return 3L * n + nclin + 2L * ncnln;
}
constexpr long required_lwork(int m, int n, int nclin, int ncnln) {
  long w = 20L * n + static_cast<long>(m) * (n + 3);
  if (ncnln > 0) {
    w += 2L * n * n + static_cast<long>(n) * nclin + 2L * n * ncnln + 11L * nclin + 21L * ncnln;
  } else if (nclin > 0) {
    w += 2L * n * n + 11L * nclin;
  }
  return w;
}

// A bound of this size or more (either sign) is no bound: at or beyond the
// solver's default Infinite Bound Size.
inline constexpr double kNoBound = 1e20;

// Whether a lower or an upper bound is one (NaN is none).
constexpr bool has_lower_bound(double lower) {
  return lower > -kNoBound;
}
constexpr bool has_upper_bound(double upper) {
  return upper < kNoBound;
}

}  // namespace trelvik
