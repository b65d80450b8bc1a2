% KNOWN_LINKAGE  Exact targets of a known four-bar and a perturbed start.
%
%   [O3, DTHETA3, START, TRUTH] = KNOWN_LINKAGE(NPTS)
%
%   The linkage (caller units): ground 0.4, crank 0.3, coupler 0.1, rocker
%   0.35, coupler-point offsets (0.15, 0.05), ground-line angle 0.1, crank
%   pivot (0.05, -0.02), coupler reference angle 0.3. The coupler is the
%   shortest link of a Grashof chain, so it turns fully and every coupler
%   angle has a crank angle on one branch, here within (0, pi). It is placed
%   at NPTS coupler angles 0.3 + DTHETA3 with DTHETA3 evenly spread over
%   [-0.8, 1.6], between the crank's two reversals (where coupler and rocker
%   come into line and the crank angle's derivatives are unbounded). START
%   holds inputs 3 to 10 of Trelvikf (a start near the linkage and bounds
%   around it); TRUTH the linkage as the outputs LDIM, PIVOT2, THETA1 and
%   the crank angles THETA2.
function [O3, DTHETA3, start, truth] = known_linkage(npts)
  if nargin < 1
    npts = 11;
  end
  r = [0.4, 0.3, 0.1, 0.35];           % ground, crank, coupler, rocker
  offset = [0.15, 0.05];
  theta1 = 0.1;
  pivot2 = [0.05, -0.02];
  theta3ref = 0.3;

  DTHETA3 = linspace(-0.8, 1.6, npts)';
  theta3 = theta3ref + DTHETA3;
  % Loop closure: |crank + (coupler - ground)| = rocker gives the crank angle.
  wx = r(3) * cos(theta3) - r(1);
  wy = r(3) * sin(theta3);
  w = hypot(wx, wy);
  c = (r(4)^2 - r(2)^2 - w.^2) ./ (2 * r(2) * w);
  check(all(abs(c) < 1), 'the known linkage does not assemble at every point');
  theta2 = mod(atan2(wy, wx) - acos(c), 2 * pi);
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
