% Two calls in a row with the same inputs give identical results, and each
% leaves a complete report of its own.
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
end
