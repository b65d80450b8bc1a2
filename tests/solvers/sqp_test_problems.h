// Constrained least-squares test problems with published optima (Hock and
// Schittkowski, Rosenbrock), written as 1/2 |y - F(x)|^2 with y = 0.
#pragma once

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "solvers/solver_conventions.h"
#include "solvers/sqp.h"

namespace trelvik::test {

inline constexpr double kNone = kNoBound;

// A problem given by plain functions: residuals F(x) with Jacobian, and
// nonlinear constraints c(x) with Jacobian.
struct TestProblem {
  std::string name;
  int n = 0;
  int m = 0;
  Eigen::MatrixXd a;  // nclin x n
  std::vector<double> lower, upper;
  std::vector<double> x0;
  int ncnln = 0;
  std::function<void(const Eigen::VectorXd&, Eigen::VectorXd&, Eigen::MatrixXd&)> residuals;
  std::function<void(const Eigen::VectorXd&, Eigen::VectorXd&, Eigen::MatrixXd&)> constraints;
  int major_iteration_limit = 0;  // 0: the solver's default
  double optimum = 0.0;          // published optimal value of 1/2 |F|^2
  std::vector<double> solution;  // published minimiser (may be empty)

  sqp::Problem to_sqp() const {
    sqp::Problem p;
    p.num_variables = n;
    p.num_residuals = m;
    p.num_nonlinear = ncnln;
    p.linear = a.rows() > 0 ? a : Eigen::MatrixXd(0, n);
    p.lower = Eigen::Map<const Eigen::VectorXd>(lower.data(), static_cast<int>(lower.size()));
    p.upper = Eigen::Map<const Eigen::VectorXd>(upper.data(), static_cast<int>(upper.size()));
    p.target = Eigen::VectorXd::Zero(m);
    auto res = residuals;
    p.residuals = [res](int& mode, const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j,
                        bool) {
      Eigen::VectorXd ff(f.size());
      Eigen::MatrixXd jj(j.rows(), j.cols());
      res(x, ff, jj);
      if (mode == 0 || mode == 2) f = ff;
      if (mode == 1 || mode == 2) j = jj;
    };
    if (ncnln > 0) {
      auto con = constraints;
      p.constraints = [con](int& mode, std::span<const int> needc, const Eigen::VectorXd& x,
                            Eigen::VectorXd& c, Eigen::MatrixXd& j, bool) {
        Eigen::VectorXd cc(c.size());
        Eigen::MatrixXd jj(j.rows(), j.cols());
        con(x, cc, jj);
        for (int i = 0; i < c.size(); ++i) {
          if (needc[i] <= 0) continue;
          if (mode == 0 || mode == 2) c(i) = cc(i);
          if (mode == 1 || mode == 2) j.row(i) = jj.row(i);
        }
      };
    }
    return p;
  }
};

inline std::vector<TestProblem> standard_problems() {
  std::vector<TestProblem> out;
  const double s2 = std::sqrt(2.0);

  {  // Rosenbrock as least squares, unconstrained.
    TestProblem t;
    t.name = "Rosenbrock";
    t.n = 2;
    t.m = 2;
    t.lower = {-kNone, -kNone};
    t.upper = {kNone, kNone};
    t.x0 = {-1.2, 1.0};
    t.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
      f << 10 * (x(1) - x(0) * x(0)), 1 - x(0);
      j << -20 * x(0), 10, -1, 0;
    };
    t.optimum = 0.0;
    t.solution = {1.0, 1.0};
    out.push_back(t);
  }
  {  // Rosenbrock with x1 <= 0.5: the bound is active.
    TestProblem t;
    t.name = "RosenbrockBounded";
    t.n = 2;
    t.m = 2;
    t.lower = {-2.0, -kNone};
    t.upper = {0.5, kNone};
    t.x0 = {-1.2, 1.0};
    t.residuals = out[0].residuals;
    t.optimum = 0.125;
    t.solution = {0.5, 0.25};
    out.push_back(t);
  }
  {  // Rosenbrock with bounds and the linear row x1 + x2 <= 1.5: the
     // unconstrained minimiser (1, 1) is cut off.
    TestProblem t;
    t.name = "RosenbrockLinear";
    t.n = 2;
    t.m = 2;
    t.a = Eigen::MatrixXd(1, 2);
    t.a << 1.0, 1.0;
    t.lower = {-2.0, -2.0, -kNone};
    t.upper = {2.0, 2.0, 1.5};
    t.x0 = {-1.2, 1.0};
    t.residuals = out[0].residuals;
    t.optimum = -1.0;  // cross-checked only
    out.push_back(t);
  }
  {  // HS6: (1 - x1)^2 subject to 10 (x2 - x1^2) = 0.
    TestProblem t;
    t.name = "HS6";
    t.n = 2;
    t.m = 1;
    t.ncnln = 1;
    t.lower = {-kNone, -kNone, 0.0};
    t.upper = {kNone, kNone, 0.0};
    t.x0 = {-1.2, 1.0};
    t.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
      f << 1 - x(0);
      j << -1, 0;
    };
    t.constraints = [](const Eigen::VectorXd& x, Eigen::VectorXd& c, Eigen::MatrixXd& j) {
      c << 10 * (x(1) - x(0) * x(0));
      j << -20 * x(0), 10;
    };
    t.optimum = 0.0;
    t.solution = {1.0, 1.0};
    out.push_back(t);
  }
  {  // HS14: linear equality and a nonlinear inequality.
    TestProblem t;
    t.name = "HS14";
    t.n = 2;
    t.m = 2;
    t.a = Eigen::MatrixXd(1, 2);
    t.a << 1.0, -2.0;
    t.ncnln = 1;
    t.lower = {-kNone, -kNone, -1.0, 0.0};
    t.upper = {kNone, kNone, -1.0, kNone};
    t.x0 = {2.0, 2.0};
    t.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
      f << x(0) - 2, x(1) - 1;
      j << 1, 0, 0, 1;
    };
    t.constraints = [](const Eigen::VectorXd& x, Eigen::VectorXd& c, Eigen::MatrixXd& j) {
      c << -x(0) * x(0) / 4 - x(1) * x(1) + 1;
      j << -x(0) / 2, -2 * x(1);
    };
    const double r7 = std::sqrt(7.0);
    t.optimum = 0.5 * (9.0 - 2.875 * r7);
    t.solution = {0.5 * (r7 - 1), 0.25 * (r7 + 1)};
    out.push_back(t);
  }
  {  // HS26: (x1 - x2)^2 + (x2 - x3)^4, (1 + x2^2) x1 + x3^4 = 3.
    TestProblem t;
    t.name = "HS26";
    t.n = 3;
    t.m = 2;
    t.ncnln = 1;
    t.lower = {-kNone, -kNone, -kNone, 3.0};
    t.upper = {kNone, kNone, kNone, 3.0};
    t.x0 = {-2.6, 2.0, 2.0};
    t.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
      f << x(0) - x(1), (x(1) - x(2)) * (x(1) - x(2));
      j << 1, -1, 0, 0, 2 * (x(1) - x(2)), -2 * (x(1) - x(2));
    };
    t.constraints = [](const Eigen::VectorXd& x, Eigen::VectorXd& c, Eigen::MatrixXd& j) {
      c << (1 + x(1) * x(1)) * x(0) + std::pow(x(2), 4);
      j << 1 + x(1) * x(1), 2 * x(1) * x(0), 4 * std::pow(x(2), 3);
    };
    t.optimum = 0.0;
    out.push_back(t);
  }
  {  // HS27: 0.01 (x1 - 1)^2 + (x2 - x1^2)^2, x1 + x3^2 = -1.
    TestProblem t;
    t.name = "HS27";
    t.n = 3;
    t.m = 2;
    t.ncnln = 1;
    t.lower = {-kNone, -kNone, -kNone, -1.0};
    t.upper = {kNone, kNone, kNone, -1.0};
    t.x0 = {2.0, 2.0, 2.0};
    t.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
      f << 0.1 * (x(0) - 1), x(1) - x(0) * x(0);
      j << 0.1, 0, 0, -2 * x(0), 1, 0;
    };
    t.constraints = [](const Eigen::VectorXd& x, Eigen::VectorXd& c, Eigen::MatrixXd& j) {
      c << x(0) + x(2) * x(2);
      j << 1, 0, 2 * x(2);
    };
    t.optimum = 0.02;
    t.solution = {-1.0, 1.0, 0.0};
    out.push_back(t);
  }
  {  // HS28: linear equality only.
    TestProblem t;
    t.name = "HS28";
    t.n = 3;
    t.m = 2;
    t.a = Eigen::MatrixXd(1, 3);
    t.a << 1.0, 2.0, 3.0;
    t.lower = {-kNone, -kNone, -kNone, 1.0};
    t.upper = {kNone, kNone, kNone, 1.0};
    t.x0 = {-4.0, 1.0, 1.0};
    t.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
      f << x(0) + x(1), x(1) + x(2);
      j << 1, 1, 0, 0, 1, 1;
    };
    t.optimum = 0.0;
    t.solution = {0.5, -0.5, 0.5};
    out.push_back(t);
  }
  {  // HS35: a convex quadratic, bounds and one linear inequality.
    TestProblem t;
    t.name = "HS35";
    t.n = 3;
    t.m = 3;
    t.a = Eigen::MatrixXd(1, 3);
    t.a << 1.0, 1.0, 2.0;
    t.lower = {0.0, 0.0, 0.0, -kNone};
    t.upper = {kNone, kNone, kNone, 3.0};
    t.x0 = {0.5, 0.5, 0.5};
    t.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
      f << x(0) + x(1) - 2, x(0) + x(2) - 2, x(1) - 1;
      j << 1, 1, 0, 1, 0, 1, 0, 1, 0;
    };
    t.optimum = 0.5 / 9.0;
    t.solution = {4.0 / 3.0, 7.0 / 9.0, 4.0 / 9.0};
    out.push_back(t);
  }
  {  // HS43 (Rosen-Suzuki) shifted into a sum of squares.
    TestProblem t;
    t.name = "HS43";
    t.n = 4;
    t.m = 4;
    t.ncnln = 3;
    t.lower = {-kNone, -kNone, -kNone, -kNone, 0.0, 0.0, 0.0};
    t.upper = {kNone, kNone, kNone, kNone, kNone, kNone, kNone};
    t.x0 = {0.0, 0.0, 0.0, 0.0};
    t.residuals = [s2](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
      f << x(0) - 2.5, x(1) - 2.5, s2 * (x(2) - 5.25), x(3) + 3.5;
      j.setZero();
      j(0, 0) = 1;
      j(1, 1) = 1;
      j(2, 2) = s2;
      j(3, 3) = 1;
    };
    t.constraints = [](const Eigen::VectorXd& x, Eigen::VectorXd& c, Eigen::MatrixXd& j) {
      c << 8 - x.squaredNorm() - x(0) + x(1) - x(2) + x(3),
          10 - x(0) * x(0) - 2 * x(1) * x(1) - x(2) * x(2) - 2 * x(3) * x(3) + x(0) + x(3),
          5 - 2 * x(0) * x(0) - x(1) * x(1) - x(2) * x(2) - 2 * x(0) + x(1) + x(3);
      j << -2 * x(0) - 1, -2 * x(1) + 1, -2 * x(2) - 1, -2 * x(3) + 1,  //
          -2 * x(0) + 1, -4 * x(1), -2 * x(2), -4 * x(3) + 1,           //
          -4 * x(0) - 2, -2 * x(1) + 1, -2 * x(2), 1;
    };
    t.optimum = 0.5 * (-44.0 + 79.875);
    t.solution = {0.0, 1.0, 2.0, -1.0};
    out.push_back(t);
  }
  {  // HS48: two linear equalities.
    TestProblem t;
    t.name = "HS48";
    t.n = 5;
    t.m = 3;
    t.a = Eigen::MatrixXd(2, 5);
    t.a << 1, 1, 1, 1, 1, 0, 0, 1, -2, -2;
    t.lower = {-kNone, -kNone, -kNone, -kNone, -kNone, 5.0, -3.0};
    t.upper = {kNone, kNone, kNone, kNone, kNone, 5.0, -3.0};
    t.x0 = {3.0, 5.0, -3.0, 2.0, -2.0};
    t.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
      f << x(0) - 1, x(1) - x(2), x(3) - x(4);
      j.setZero();
      j(0, 0) = 1;
      j(1, 1) = 1;
      j(1, 2) = -1;
      j(2, 3) = 1;
      j(2, 4) = -1;
    };
    t.optimum = 0.0;
    t.solution = {1, 1, 1, 1, 1};
    out.push_back(t);
  }
  {  // HS65: bounds and a nonlinear ball constraint; the start is outside the bounds.
    TestProblem t;
    t.name = "HS65";
    t.n = 3;
    t.m = 3;
    t.ncnln = 1;
    t.lower = {-4.5, -4.5, -5.0, 0.0};
    t.upper = {4.5, 4.5, 5.0, kNone};
    t.x0 = {-5.0, 5.0, 0.0};
    t.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
      f << x(0) - x(1), (x(0) + x(1) - 10) / 3, x(2) - 5;
      j << 1, -1, 0, 1.0 / 3, 1.0 / 3, 0, 0, 0, 1;
    };
    t.constraints = [](const Eigen::VectorXd& x, Eigen::VectorXd& c, Eigen::MatrixXd& j) {
      c << 48 - x.squaredNorm();
      j << -2 * x(0), -2 * x(1), -2 * x(2);
    };
    t.optimum = 0.5 * 0.9535288567;
    t.solution = {3.650461821, 3.650461821, 4.620417050};
    out.push_back(t);
  }
  {  // HS15: Rosenbrock's function with x1 x2 >= 1, x1 + x2^2 >= 0, x1 <= 0.5.
    TestProblem t;
    t.name = "HS15";
    t.n = 2;
    t.m = 2;
    t.ncnln = 2;
    t.lower = {-kNone, -kNone, 1.0, 0.0};
    t.upper = {0.5, kNone, kNone, kNone};
    t.x0 = {-2.0, 1.0};
    t.residuals = out[0].residuals;
    t.constraints = [](const Eigen::VectorXd& x, Eigen::VectorXd& c, Eigen::MatrixXd& j) {
      c << x(0) * x(1), x(0) + x(1) * x(1);
      j << x(1), x(0), 1, 2 * x(1);
    };
    t.optimum = 0.5 * 306.5;
    t.solution = {0.5, 2.0};
    out.push_back(t);
  }
  {  // HS18: 0.01 x1^2 + x2^2 with x1 x2 >= 25, x1^2 + x2^2 >= 25 and bounds.
    TestProblem t;
    t.name = "HS18";
    t.n = 2;
    t.m = 2;
    t.ncnln = 2;
    t.lower = {2.0, 0.0, 25.0, 25.0};
    t.upper = {50.0, 50.0, kNone, kNone};
    t.x0 = {2.0, 2.0};
    t.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
      f << 0.1 * x(0), x(1);
      j << 0.1, 0, 0, 1;
    };
    t.constraints = [](const Eigen::VectorXd& x, Eigen::VectorXd& c, Eigen::MatrixXd& j) {
      c << x(0) * x(1), x(0) * x(0) + x(1) * x(1);
      j << x(1), x(0), 2 * x(0), 2 * x(1);
    };
    t.optimum = 2.5;
    t.solution = {std::sqrt(250.0), std::sqrt(2.5)};
    out.push_back(t);
  }
  {  // HS22: (x1 - 2)^2 + (x2 - 1)^2, x1 + x2 <= 2 (linear), x2 >= x1^2.
    TestProblem t;
    t.name = "HS22";
    t.n = 2;
    t.m = 2;
    t.a = Eigen::MatrixXd(1, 2);
    t.a << 1.0, 1.0;
    t.ncnln = 1;
    t.lower = {-kNone, -kNone, -kNone, 0.0};
    t.upper = {kNone, kNone, 2.0, kNone};
    t.x0 = {2.0, 2.0};
    t.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
      f << x(0) - 2, x(1) - 1;
      j << 1, 0, 0, 1;
    };
    t.constraints = [](const Eigen::VectorXd& x, Eigen::VectorXd& c, Eigen::MatrixXd& j) {
      c << x(1) - x(0) * x(0);
      j << -2 * x(0), 1;
    };
    t.optimum = 0.5;
    t.solution = {1.0, 1.0};
    out.push_back(t);
  }
  {  // HS23: x1^2 + x2^2 with one linear and four nonlinear inequalities, bounds.
    TestProblem t;
    t.name = "HS23";
    t.n = 2;
    t.m = 2;
    t.a = Eigen::MatrixXd(1, 2);
    t.a << 1.0, 1.0;
    t.ncnln = 4;
    t.lower = {-50.0, -50.0, 1.0, 1.0, 9.0, 0.0, 0.0};
    t.upper = {50.0, 50.0, kNone, kNone, kNone, kNone, kNone};
    t.x0 = {3.0, 1.0};
    t.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
      f << x(0), x(1);
      j << 1, 0, 0, 1;
    };
    t.constraints = [](const Eigen::VectorXd& x, Eigen::VectorXd& c, Eigen::MatrixXd& j) {
      c << x(0) * x(0) + x(1) * x(1), 9 * x(0) * x(0) + x(1) * x(1), x(0) * x(0) - x(1),
          x(1) * x(1) - x(0);
      j << 2 * x(0), 2 * x(1), 18 * x(0), 2 * x(1), 2 * x(0), -1, -1, 2 * x(1);
    };
    t.optimum = 1.0;
    t.solution = {1.0, 1.0};
    out.push_back(t);
  }
  {  // HS57: a 44-point exponential fit with a bound and a nonlinear inequality.
    TestProblem t;
    t.name = "HS57";
    t.n = 2;
    t.m = 44;
    t.ncnln = 1;
    t.lower = {0.4, -4.0, 0.09};
    t.upper = {kNone, kNone, kNone};
    t.x0 = {0.42, 5.0};
    static const double a[44] = {8,  8,  10, 10, 10, 10, 12, 12, 12, 12, 14, 14, 14, 16, 16,
                                 16, 18, 18, 20, 20, 20, 22, 22, 22, 24, 24, 24, 26, 26, 26,
                                 28, 28, 30, 30, 30, 32, 32, 34, 36, 36, 38, 38, 40, 42};
    static const double b[44] = {.49, .49, .48, .47, .48, .47, .46, .46, .45, .43, .45,
                                 .43, .43, .44, .43, .43, .46, .45, .42, .42, .43, .41,
                                 .41, .40, .42, .40, .40, .41, .40, .41, .41, .40, .40,
                                 .40, .38, .41, .40, .40, .41, .38, .40, .40, .39, .39};
    t.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
      for (int i = 0; i < 44; ++i) {
        const double e = std::exp(-x(1) * (a[i] - 8));
        f(i) = b[i] - x(0) - (0.49 - x(0)) * e;
        j(i, 0) = -1 + e;
        j(i, 1) = (0.49 - x(0)) * (a[i] - 8) * e;
      }
    };
    t.constraints = [](const Eigen::VectorXd& x, Eigen::VectorXd& c, Eigen::MatrixXd& j) {
      c << 0.49 * x(1) - x(0) * x(1);
      j << -x(1), 0.49 - x(0);
    };
    t.optimum = 0.5 * 0.02845966972;
    t.solution = {0.419952675, 1.284845629};
    out.push_back(t);
  }
  {  // HS38, Wood's function in bounds -10 <= x <= 10: a stationary point at
     // f = 7.876... (a saddle) lies on the way from the standard start.
    TestProblem t;
    t.name = "HS38";
    t.n = 4;
    t.m = 6;
    t.lower = {-10.0, -10.0, -10.0, -10.0};
    t.upper = {10.0, 10.0, 10.0, 10.0};
    t.x0 = {-3.0, -1.0, -3.0, -1.0};
    // 1/2 |F|^2 is Wood's function.
    t.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
      const double r2 = std::sqrt(2.0);
      const double a = r2 * std::sqrt(90.0);
      const double b = r2 * std::sqrt(10.0);
      const double c = r2 / std::sqrt(10.0);
      f << r2 * 10.0 * (x(1) - x(0) * x(0)), r2 * (1.0 - x(0)), a * (x(3) - x(2) * x(2)),
          r2 * (1.0 - x(2)), b * (x(1) + x(3) - 2.0), c * (x(1) - x(3));
      j.setZero();
      j(0, 0) = -r2 * 20.0 * x(0);
      j(0, 1) = r2 * 10.0;
      j(1, 0) = -r2;
      j(2, 2) = -2.0 * a * x(2);
      j(2, 3) = a;
      j(3, 2) = -r2;
      j(4, 1) = b;
      j(4, 3) = b;
      j(5, 1) = c;
      j(5, 3) = -c;
    };
    t.major_iteration_limit = 200;  // Wood's valley takes about 60
    t.optimum = 0.0;
    t.solution = {1.0, 1.0, 1.0, 1.0};
    out.push_back(t);
  }
  {  // Exact data (zero residual): y_i = x1 exp(-x2 t_i) + x3 exp(-x4 t_i) at
     // 20 points, with the linear row x2 - x4 >= 0.1, the inactive nonlinear
     // row x1 x3 <= 10 and bounds.
    TestProblem t;
    t.name = "ExpFitExact";
    t.n = 4;
    t.m = 20;
    t.a = Eigen::MatrixXd(1, 4);
    t.a << 0.0, 1.0, 0.0, -1.0;
    t.ncnln = 1;
    t.lower = {0.0, 0.0, 0.0, 0.0, 0.1, -kNone};
    t.upper = {10.0, 5.0, 10.0, 5.0, kNone, 10.0};
    t.x0 = {1.0, 2.0, 1.0, 0.5};
    t.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
      for (int i = 0; i < 20; ++i) {
        const double ti = 0.25 * i;
        const double y = 3.0 * std::exp(-1.5 * ti) + 2.0 * std::exp(-0.3 * ti);
        const double e1 = std::exp(-x(1) * ti);
        const double e2 = std::exp(-x(3) * ti);
        f(i) = x(0) * e1 + x(2) * e2 - y;
        j(i, 0) = e1;
        j(i, 1) = -ti * x(0) * e1;
        j(i, 2) = e2;
        j(i, 3) = -ti * x(2) * e2;
      }
    };
    t.constraints = [](const Eigen::VectorXd& x, Eigen::VectorXd& c, Eigen::MatrixXd& j) {
      c << x(0) * x(2);
      j << x(2), 0, x(0), 0;
    };
    t.optimum = 0.0;
    t.solution = {3.0, 1.5, 2.0, 0.3};
    out.push_back(t);
  }
  {  // Exact data (zero residual) in the shape of the linkage synthesis: ten
     // variables, the x and y of a traced point at 20 parameter values (40
     // residuals), four linear rows and two nonlinear rows per point (40).
     // The point is a crank of length x1 turning at unit rate plus an arm of
     // length x2 turning x3 times as fast, drifting by (x4 t, x5 t + x6 t^2)
     // from the pivot (x8, x9); x7 and x10 are phase angles.
    TestProblem t;
    t.name = "TracedPoint";
    t.n = 10;
    t.m = 40;
    t.a = Eigen::MatrixXd::Zero(4, 10);
    t.a(0, 0) = 1;
    t.a(0, 1) = -1;  // x1 - x2 >= -5
    t.a(1, 0) = 1;
    t.a(1, 1) = 1;  // x1 + x2 <= 20
    t.a(2, 3) = 1;
    t.a(2, 4) = 1;  // -10 <= x4 + x5 <= 10
    t.a(3, 7) = 1;
    t.a(3, 8) = -1;  // x8 - x9 <= 50
    t.ncnln = 40;
    const double twopi = 8.0 * std::atan(1.0);
    t.lower = {0.1, 0.1, -3, -10, -10, -10, -twopi, -100, -100, -twopi, -5, -kNone, -10, -kNone};
    t.upper = {20, 20, 3, 10, 10, 10, twopi, 100, 100, twopi, kNone, 20, 10, 50};
    for (int i = 0; i < 20; ++i) {
      t.lower.push_back(0.25);  // |x1 e^(i theta) + x2 e^(i phi)|^2 >= 0.25
      t.upper.push_back(kNone);
      t.lower.push_back(-50.0);  // -50 <= x1 cos theta + x2 cos phi <= 50
      t.upper.push_back(50.0);
    }
    t.x0 = {2.5, 1.2, 1.8, 0.0, 0.0, 0.0, 0.2, 0.5, -1.5, 0.5};
    const std::vector<double> xs = {3.0, 1.5, 2.0, 0.3, -0.2, 0.05, 0.4, 1.0, -2.0, 0.7};
    auto point = [](const Eigen::VectorXd& x, double tt, double& px, double& py) {
      const double th = x(6) + tt;
      const double ph = x(9) + x(2) * tt;
      px = x(7) + x(0) * std::cos(th) + x(1) * std::cos(ph) + x(3) * tt;
      py = x(8) + x(0) * std::sin(th) + x(1) * std::sin(ph) + x(4) * tt + x(5) * tt * tt;
    };
    auto target = std::make_shared<std::vector<double>>(40);
    {
      const Eigen::Map<const Eigen::VectorXd> x(xs.data(), 10);
      for (int i = 0; i < 20; ++i) point(x, 0.15 * i, (*target)[2 * i], (*target)[2 * i + 1]);
    }
    t.residuals = [point, target](const Eigen::VectorXd& x, Eigen::VectorXd& f,
                                  Eigen::MatrixXd& j) {
      j.setZero();
      for (int i = 0; i < 20; ++i) {
        const double tt = 0.15 * i;
        double px = 0.0;
        double py = 0.0;
        point(x, tt, px, py);
        f(2 * i) = px - (*target)[2 * i];
        f(2 * i + 1) = py - (*target)[2 * i + 1];
        const double th = x(6) + tt;
        const double ph = x(9) + x(2) * tt;
        const double ct = std::cos(th), st = std::sin(th), cp = std::cos(ph), sp = std::sin(ph);
        const int r = 2 * i;
        j(r, 0) = ct;
        j(r, 1) = cp;
        j(r, 2) = -x(1) * sp * tt;
        j(r, 3) = tt;
        j(r, 6) = -x(0) * st;
        j(r, 7) = 1;
        j(r, 9) = -x(1) * sp;
        j(r + 1, 0) = st;
        j(r + 1, 1) = sp;
        j(r + 1, 2) = x(1) * cp * tt;
        j(r + 1, 4) = tt;
        j(r + 1, 5) = tt * tt;
        j(r + 1, 6) = x(0) * ct;
        j(r + 1, 8) = 1;
        j(r + 1, 9) = x(1) * cp;
      }
    };
    t.constraints = [](const Eigen::VectorXd& x, Eigen::VectorXd& c, Eigen::MatrixXd& j) {
      j.setZero();
      for (int i = 0; i < 20; ++i) {
        const double tt = 0.15 * i;
        const double th = x(6) + tt;
        const double ph = x(9) + x(2) * tt;
        const double d = th - ph;
        const int r = 2 * i;
        c(r) = x(0) * x(0) + x(1) * x(1) + 2 * x(0) * x(1) * std::cos(d);
        const double dd = -2 * x(0) * x(1) * std::sin(d);
        j(r, 0) = 2 * x(0) + 2 * x(1) * std::cos(d);
        j(r, 1) = 2 * x(1) + 2 * x(0) * std::cos(d);
        j(r, 2) = -tt * dd;
        j(r, 6) = dd;
        j(r, 9) = -dd;
        c(r + 1) = x(0) * std::cos(th) + x(1) * std::cos(ph);
        j(r + 1, 0) = std::cos(th);
        j(r + 1, 1) = std::cos(ph);
        j(r + 1, 2) = -x(1) * tt * std::sin(ph);
        j(r + 1, 6) = -x(0) * std::sin(th);
        j(r + 1, 9) = -x(1) * std::sin(ph);
      }
    };
    t.optimum = 0.0;
    t.solution = xs;
    out.push_back(t);
  }
  return out;
}

}  // namespace trelvik::test
