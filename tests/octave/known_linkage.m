% KNOWN_LINKAGE  Exact targets of a known four-bar and a perturbed start.
%
%   [O3, DTHETA3, START, TRUTH] = KNOWN_LINKAGE(NPTS)
%
%   The linkage (caller units): ground 0.4, crank 0.1, coupler 0.3, rocker
%   0.25, coupler-point offsets (0.05, 0.02), ground-line angle 0, crank
%   pivot (0, 0), coupler reference angle 0.5. It is placed at NPTS coupler
%   angles 0.5 + DTHETA3 with DTHETA3 evenly spread over [-0.1, 0.4], where
%   it assembles on the branch that starts near a crank angle of 1.1. START
%   holds inputs 3 to 10 of Trelvikf (a start near the linkage and bounds
%   around it); TRUTH the linkage as the outputs LDIM, PIVOT2, THETA1 and
%   the crank angles THETA2.
function [O3, DTHETA3, start, truth] = known_linkage(npts)
  if nargin < 1
    npts = 11;
  end
  r = [0.4, 0.1, 0.3, 0.25];           % ground, crank, coupler, rocker
  offset = [0.05, 0.02];
  theta1 = 0;
  pivot2 = [0, 0];
  theta3ref = 0.5;

  DTHETA3 = linspace(-0.1, 0.4, npts)';
  theta3 = theta3ref + DTHETA3;
  % Loop closure: |crank + (coupler - ground)| = rocker gives the crank angle.
  wx = r(3) * cos(theta3) - r(1);
  wy = r(3) * sin(theta3);
  w = hypot(wx, wy);
  c = (r(4)^2 - r(2)^2 - w.^2) ./ (2 * r(2) * w);
  check(all(abs(c) < 1), 'the known linkage does not assemble at every point');
  theta2 = atan2(wy, wx) - acos(c);
  ax = r(2) * cos(theta2);
  ay = r(2) * sin(theta2);
  rocker = hypot(ax + r(3) * cos(theta3) - r(1), ay + r(3) * sin(theta3));
  check(max(abs(rocker - r(4))) < 1e-12, 'loop closure of the known linkage');
  px = ax + offset(1) * cos(theta3) - offset(2) * sin(theta3);
  py = ay + offset(1) * sin(theta3) + offset(2) * cos(theta3);
  O3 = [pivot2(1) + cos(theta1) * px - sin(theta1) * py, ...
        pivot2(2) + sin(theta1) * px + cos(theta1) * py];

  ldim = [r, offset];
  start = {ldim .* [1.03, 0.96, 1.02, 0.97, 1.05, 0.9], pivot2 + [0.005, -0.004], ...
           theta1 + 0.01, theta3ref - 0.02, ...
           [ldim - [0.1, 0.05, 0.1, 0.1, 0.05, 0.05], ldim + [0.1, 0.05, 0.1, 0.1, 0.05, 0.05]], ...
           [pivot2 - 0.1, pivot2 + 0.1], theta1 + [-0.2, 0.2], theta3ref + [-0.3, 0.3]};
  truth = struct('LDIM', ldim(:), 'PIVOT2', pivot2(:), 'THETA1', theta1, 'THETA2', theta2, ...
                 'THETA3', theta3);
end
