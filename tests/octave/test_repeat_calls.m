% Two calls with the same inputs give identical results and identical reports,
% also when other calls ran in between: one that ended in an error and one of
% another size with other targets.
function test_repeat_calls()
  [O3, DTHETA3, start] = known_linkage(8);
  first = cell(1, 10);
  [first{:}] = Trelvikf(O3, DTHETA3, start{:});
  report1 = fileread('TrelvikOut.TXT');
  second = cell(1, 10);
  [second{:}] = Trelvikf(O3, DTHETA3, start{:});
  report2 = fileread('TrelvikOut.TXT');
  for k = 1:10
    check(isequaln(first{k}, second{k}), 'output %d differs between two identical calls', k);
  end
  check(~isempty(strfind(report1, 'E04UNF')), 'the report does not hold the solver listing');
  check(strcmp(report1, report2), 'the second report differs from the first');

  % A call that fails on its last input, then a 13-point call from another start.
  bad = start;
  bad{8} = single(bad{8});
  try
    [second{:}] = Trelvikf(O3, DTHETA3, bad{:});
    error('a call with a single input succeeded');
  catch err
    check(~isempty(strfind(err.message, 'Input 10 (THETA3BND)')), 'error "%s"', err.message);
  end
  [O3b, DTHETA3b, startb] = known_linkage(13);
  startb{1} = startb{1} .* [0.98, 1.03, 0.97, 1.02, 0.95, 1.1];
  other = cell(1, 10);
  [other{:}] = Trelvikf(O3b, DTHETA3b, startb{:});
  check(isequal(size(other{1}), [13 2]), 'the 13-point call returned %s', mat2str(size(other{1})));

  third = cell(1, 10);
  [third{:}] = Trelvikf(O3, DTHETA3, start{:});
  for k = 1:10
    check(isequaln(first{k}, third{k}), 'output %d differs after other calls ran', k);
  end
  check(strcmp(report1, fileread('TrelvikOut.TXT')), 'the report differs after other calls ran');
end
