function varargout = Trelvikf(varargin)
% TRELVIKF  Synthesise a planar four-bar linkage for a prescribed coupler motion.
%
%   [PA, PB, PC, LDIM, PIVOT2, PIVOT4, THETA1, THETA2, THETA3, IFAIL] = ...
%       Trelvikf(O3, DTHETA3, LDIM0, PIVOT20, THETA10, THETA3REF0, ...
%                LDIMBND, PIVOT2BND, THETA1BND, THETA3BND)
%
%   Finds the four link lengths, the coupler-point offsets, the ground
%   placement and the coupler reference angle so that the coupler point,
%   with the coupler turned to its prescribed angle at every target point,
%   passes as close as possible to the target points (least squares), within
%   the given bounds and with a linkage that assembles at every point.
%
%   Lengths and coordinates are in the caller's unit (any unit; the
%   synthesis works internally in a hundredth of it).  Angles are radians,
%   measured counter-clockwise.  Every input is a real double array; only the
%   leading values listed below are read, so rows and columns both serve.
%   All ten inputs and all ten outputs are required.
%
%   Inputs
%     O3          NPTS x 2   target points, x in column 1, y in column 2;
%                            NPTS (the number of rows) must be at least 6
%     DTHETA3     NPTS       coupler-angle increment at each target point:
%                            the coupler angle there is THETA3REF + DTHETA3(i)
%     LDIM0       6          starting dimensions: ground, crank, coupler and
%                            rocker lengths, coupler-point offset along the
%                            coupler (crank pin towards rocker pin) and
%                            perpendicular to it (90 degrees counter-clockwise)
%     PIVOT20     2          starting crank ground pivot O2 = (x, y)
%     THETA10     1          starting ground-line angle (direction O2 -> O4)
%     THETA3REF0  1          starting coupler reference angle
%     LDIMBND     12         bounds of LDIM: six lower bounds, then six upper
%                            (a 6 x 2 array with the lower bounds in column 1)
%     PIVOT2BND   4          bounds of O2: lower x, lower y, upper x, upper y
%                            (a 2 x 2 array with the lower bounds in column 1)
%     THETA1BND   2          lower and upper bound of the ground-line angle
%     THETA3BND   2          lower and upper bound of the reference angle
%
%   The link lengths are also constrained linearly: none may exceed the sum
%   of the other three, nor fall more than 1 (caller unit) short of it.
%
%   Outputs
%     PA          NPTS x 2   crank-pin position at each target point
%     PB          NPTS x 2   rocker-pin position at each target point
%     PC          NPTS x 2   coupler-point position at each target point
%     LDIM        6 x 1      final dimensions, in the order of LDIM0
%     PIVOT2      2 x 1      final crank ground pivot O2
%     PIVOT4      2 x 1      rocker ground pivot O4 = O2 + LDIM(1) * (cos THETA1, sin THETA1)
%     THETA1      1 x 1      final ground-line angle
%     THETA2      NPTS x 1   crank angle at each target point (ground frame)
%     THETA3      NPTS x 1   coupler angle at each target point, final
%                            THETA3REF + DTHETA3(i) (not reduced to one turn)
%     IFAIL       int32      exit code of the constrained least-squares solver:
%                  0   optimal solution found
%                  1   optimal, but the requested accuracy was not achieved
%                  2   no feasible point for the linear constraints
%                  3   no feasible point for the nonlinear (assembly) constraints
%                  4   too many major iterations (limit 500), or the solver's
%                      time limit (an hour) reached
%                  6   the current point cannot be improved upon
%                  7   large errors found in the derivatives
%                  9   invalid input (for example a lower bound above its
%                      upper bound); the starting design is returned
%                 <0   the evaluation asked the solver to stop
%                The other outputs always describe the design the solver
%                returned, whatever IFAIL is.
%
%   Checking a result
%     IFAIL = 0 says that the solver converged, not that the linkage works:
%     a converged design may fail to close at some targets.  Check at least
%     that every pose closes (the rocker pin on the rocker's circle) and how
%     far each coupler point lies from its target:
%       closes = abs(hypot(PB(:, 1) - PIVOT4(1), PB(:, 2) - PIVOT4(2)) ...
%                    - LDIM(4)) <= 1e-9 * max(LDIM(1:4));
%       dist = hypot(PC(:, 1) - O3(:, 1), PC(:, 2) - O3(:, 2));
%     and that all poses lie on one assembly branch, away from a dead point
%     (coupler and rocker in line, transmission angle near 0 or 180 degrees):
%       u = PB - PA;  v = PB - PIVOT4(:)';
%       s = u(:, 1) .* v(:, 2) - u(:, 2) .* v(:, 1);
%       one_branch = all(s > 0) || all(s < 0);
%     A line " ERROR IN CALCULATING THETA2(i)" in the run report marks a
%     target at which the final linkage could not be placed.  The command-line
%     tool trelvik makes these checks and prints its verdict first.
%
%   Run report
%     Every call writes the plain-text report TrelvikOut.TXT in the current
%     directory (replacing an earlier one whole when the call ends; until then,
%     or if the call is interrupted, the earlier one stays as it was; it keeps
%     its permissions): the solver's options, parameters,
%     derivative checks, iteration log, solution table and exit messages,
%     then, for every target point at which the final linkage could not be
%     placed, in point order, a line such as " ERROR IN CALCULATING THETA2(3)"
%     (one leading blank, the point number without blanks).  If the file
%     cannot be written, or TrelvikOut.TXT is anything but a regular file (a
%     symbolic link, a FIFO, a folder: never followed or opened), a warning
%     says so and the results are still returned.
%
%   Errors
%     Checked in this order, before anything runs:
%       other than ten inputs   "This function requires ten input arguments"
%       other than ten outputs  "This function requires ten output arguments"
%       O3 not NPTS x 2 with NPTS >= 6 (whatever its class)
%                               "The matrix O3 must be (NPTS X 2)"
%     then, input by input, one that is not a real double array (complex,
%     single, integer, logical, char, sparse, cell, struct) or that holds
%     fewer values than listed above: an error naming the input, what it must
%     be and what it is, e.g. "Input 4 (PIVOT2) must be a real double array
%     with at least 2 values; it has 1".  Memory running out is an error too.
%
%   Example
%     examples/demo.m synthesises a linkage for twelve targets generated from
%     a known four-bar and prints the exit code, the dimensions found and the
%     largest distance between coupler point and target.  In short:
%       [PA, PB, PC, LDIM, PIVOT2, PIVOT4, THETA1, THETA2, THETA3, IFAIL] = ...
%           Trelvikf(O3, DTHETA3, LDIM0, PIVOT20, THETA10, THETA3REF0, ...
%                    LDIMBND, PIVOT2BND, THETA1BND, THETA3BND);
%       max(hypot(PC(:, 1) - O3(:, 1), PC(:, 2) - O3(:, 2)))

  % This file only carries the help text; the function itself is the MEX file
  % Trelvikf.mex (Octave) or Trelvikf.mexa64 (MATLAB) in the same folder.
  error('Trelvikf: the MEX file Trelvikf is not built or not on the path');
end
