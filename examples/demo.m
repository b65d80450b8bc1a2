% DEMO  A synthesis on a bundled example: twelve target points with their
% coupler angles, generated from a known four-bar, and a start a few per cent
% off it.  Prints the solver's exit code, the dimensions found beside the
% known ones and the largest distance between coupler point and target, all
% in caller units.  The run report TrelvikOut.TXT goes to the current folder.
%
% Needs the MEX file Trelvikf on the path (bash scripts/demo arranges that).

% The known linkage, caller units: ground, crank, coupler and rocker lengths,
% then the coupler point's offsets along the coupler and across it.  The
% coupler is the shortest link of a Grashof chain, so it turns fully, and
% every coupler angle below has a crank angle on one branch within (0, pi).
ldim = [0.4, 0.3, 0.1, 0.35, 0.15, 0.05];
theta1 = 0.1;              % ground-line angle, radians
pivot2 = [0.05, -0.02];    % crank ground pivot
theta3ref = 0.3;           % coupler reference angle, radians
npts = 12;
DTHETA3 = linspace(-1.5, 1.5, npts)';

% Targets: place the known linkage at coupler angles theta3ref + DTHETA3.
% Loop closure |crank + coupler - ground| = rocker gives the crank angle.
theta3 = theta3ref + DTHETA3;
wx = ldim(3) * cos(theta3) - ldim(1);
wy = ldim(3) * sin(theta3);
w = hypot(wx, wy);
theta2 = mod(atan2(wy, wx) - acos((ldim(4)^2 - ldim(2)^2 - w.^2) ./ (2 * ldim(2) * w)), 2 * pi);
px = ldim(2) * cos(theta2) + ldim(5) * cos(theta3) - ldim(6) * sin(theta3);
py = ldim(2) * sin(theta2) + ldim(5) * sin(theta3) + ldim(6) * cos(theta3);
O3 = [pivot2(1) + cos(theta1) * px - sin(theta1) * py, ...
      pivot2(2) + sin(theta1) * px + cos(theta1) * py];

% Start a few per cent off, bounds around the known linkage.
ldim0 = ldim .* [1.03, 0.96, 1.02, 0.97, 1.05, 0.9];
pivot20 = pivot2 + [0.005, -0.004];
theta10 = theta1 + 0.01;
theta3ref0 = theta3ref - 0.02;
spread = [0.1, 0.05, 0.05, 0.1, 0.05, 0.05];
ldimbnd = [ldim - spread, ldim + spread];
pivot2bnd = [pivot2 - 0.1, pivot2 + 0.1];
theta1bnd = theta1 + [-0.2, 0.2];
theta3bnd = theta3ref + [-0.3, 0.3];

[PA, PB, PC, LDIM, PIVOT2, PIVOT4, THETA1, THETA2, THETA3, IFAIL] = ...
    Trelvikf(O3, DTHETA3, ldim0, pivot20, theta10, theta3ref0, ...
             ldimbnd, pivot2bnd, theta1bnd, theta3bnd);

messages = {0, 'optimal solution found'; 1, 'optimal, requested accuracy not achieved'; ...
            2, 'no feasible point for the linear constraints'; ...
            3, 'no feasible point for the assembly constraints'; ...
            4, 'too many major iterations'; 6, 'current point cannot be improved upon'; ...
            7, 'large errors in the derivatives'; 9, 'invalid input'};
row = find([messages{:, 1}] == IFAIL, 1);
if isempty(row)
  meaning = 'stopped by the evaluation';
else
  meaning = messages{row, 2};
end
printf('Trelvikf demo: %d target points from a known four-bar, start a few %% off\n', npts);
printf('exit code IFAIL = %d (%s)\n', IFAIL, meaning);
names = {'ground', 'crank', 'coupler', 'rocker', 'coupler point along', 'coupler point across'};
printf('%-22s %12s %12s %12s\n', 'dimension', 'found', 'known', 'start');
for k = 1:6
  printf('%-22s %12.8f %12.8f %12.8f\n', names{k}, LDIM(k), ldim(k), ldim0(k));
end
printf('%-22s %12.8f %12.8f %12.8f\n', 'ground-line angle', THETA1, theta1, theta10);
printf('%-22s (%.6f, %.6f), known (%.6f, %.6f)\n', 'crank pivot', PIVOT2, pivot2);
printf('%-22s (%.6f, %.6f)\n', 'rocker pivot', PIVOT4);
printf('%-22s %12.8f %12.8f %12.8f\n', 'coupler ref. angle', THETA3(1) - DTHETA3(1), ...
       theta3ref, theta3ref0);
distance = hypot(PC(:, 1) - O3(:, 1), PC(:, 2) - O3(:, 2));
printf('largest distance between coupler point and target: %.3g (caller units)\n', max(distance));
printf('run report: %s\n', fullfile(pwd(), 'TrelvikOut.TXT'));
