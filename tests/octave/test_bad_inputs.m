% Inputs of the wrong kind or with too few values end the call with an error
% that names the input; nothing is read from them.
function test_bad_inputs()
  args = six_point_call();
  names = {'O3', 'DTHETA3', 'LDIM', 'PIVOT2', 'THETA1', 'THETA3REF', ...
           'LDIMBND', 'PIVOT2BND', 'THETA1BND', 'THETA3BND'};
  counts = [12, 6, 6, 2, 1, 1, 12, 4, 2, 2];
  kinds = {@(v) complex(v, 1), 'not a complex double array';
           @(v) single(v), 'not a single array';
           @(v) int32(v), 'not an int32 array';
           @(v) uint8(v), 'not a uint8 array';
           @(v) v > 0, 'not a logical array';
           @(v) char(v + 65), 'not a char array';
           @(v) sparse(v), 'not a sparse double array';
           @(v) num2cell(v), 'not a cell array';
           @(v) struct('v', v), 'not a struct array'};
  for k = 2:10
    if k == 2
      expected = sprintf('Input 2 (DTHETA3) must be a real double array with at least NPTS = 6 values');
    elseif counts(k) == 1
      expected = sprintf('Input %d (%s) must be a real double array with at least 1 value', k, names{k});
    else
      expected = sprintf('Input %d (%s) must be a real double array with at least %d values', ...
                         k, names{k}, counts(k));
    end
    for j = 1:rows(kinds)
      bad = args;
      bad{k} = kinds{j, 1}(args{k});
      expect_error(['Trelvikf: ' expected ', ' kinds{j, 2}], 10, bad);
    end
    for have = unique([0, counts(k) - 1])
      bad = args;
      bad{k} = args{k}(1:have);
      expect_error(sprintf('Trelvikf: %s; it has %d', expected, have), 10, bad);
    end
  end

  % Input 1 of the right shape but the wrong kind.
  bad = args;
  bad{1} = int32(args{1});
  expect_error('Trelvikf: Input 1 (O3) must be a real double array (NPTS X 2), not an int32 array', ...
               10, bad);
  bad{1} = sparse(args{1});
  expect_error(['Trelvikf: Input 1 (O3) must be a real double array (NPTS X 2), ' ...
                'not a sparse double array'], 10, bad);
  bad{1} = complex(args{1}, 1);
  expect_error(['Trelvikf: Input 1 (O3) must be a real double array (NPTS X 2), ' ...
                'not a complex double array'], 10, bad);
  bad{1} = num2cell(args{1});
  expect_error('Trelvikf: Input 1 (O3) must be a real double array (NPTS X 2), not a cell array', ...
               10, bad);

  % The first bad input is the one named.
  bad = args;
  bad{9} = 'ab';
  bad{4} = {1, 2};
  expect_error('Trelvikf: Input 4 (PIVOT2) must be a real double array with at least 2 values, not a cell array', ...
               10, bad);
end
