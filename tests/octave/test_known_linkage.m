% Targets generated from a known linkage are met to within 1e-6 caller units,
% and the outputs describe one consistent linkage.
function test_known_linkage()
  [O3, DTHETA3, start, truth] = known_linkage(11);
  [PA, PB, PC, LDIM, PIVOT2, PIVOT4, THETA1, THETA2, THETA3, IFAIL] = ...
      Trelvikf(O3, DTHETA3, start{:});
  residual = max(hypot(PC(:, 1) - O3(:, 1), PC(:, 2) - O3(:, 2)));
  printf('exit code %d, largest target error %.3g, dimension error %.3g\n', IFAIL, residual, ...
         max(abs(LDIM - truth.LDIM)));
  check(residual < 1e-6, 'largest target error %g', residual);
  check(IFAIL == 0 || IFAIL == 1, 'exit code %d', IFAIL);
  check(max(abs(LDIM - truth.LDIM)) < 1e-4, 'dimensions %s, expected %s', mat2str(LDIM', 6), ...
        mat2str(truth.LDIM', 6));
  check(max(abs(PIVOT2 - truth.PIVOT2)) < 1e-4, 'crank pivot %s', mat2str(PIVOT2', 6));
  check(abs(THETA1 - truth.THETA1) < 1e-4, 'ground-line angle %g', THETA1);

  % The returned positions belong to the returned linkage.
  e1 = [cos(THETA1), sin(THETA1)];
  check(norm(PIVOT4' - PIVOT2' - LDIM(1) * e1) < 1e-12, 'PIVOT4 is not LDIM(1) from PIVOT2');
  crank = hypot(PA(:, 1) - PIVOT2(1), PA(:, 2) - PIVOT2(2));
  coupler = hypot(PB(:, 1) - PA(:, 1), PB(:, 2) - PA(:, 2));
  rocker = hypot(PB(:, 1) - PIVOT4(1), PB(:, 2) - PIVOT4(2));
  check(max(abs(crank - LDIM(2))) < 1e-9, 'crank pins off the crank circle');
  check(max(abs(coupler - LDIM(3))) < 1e-9, 'coupler length not kept');
  check(max(abs(rocker - LDIM(4))) < 1e-9, 'rocker pins off the rocker circle');
  check(max(abs(diff(THETA3 - DTHETA3))) < 1e-12, ...
        'coupler angles are not one reference angle plus DTHETA3');
  check(max(abs(THETA3 - truth.THETA3)) < 1e-4, 'coupler angles off the known linkage');
end
