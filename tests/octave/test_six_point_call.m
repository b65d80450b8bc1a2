% A six-point synthesis: the shapes and classes of the ten outputs, and how
% the inputs are read (row or column vectors, only the listed leading values).
function test_six_point_call()
  args = six_point_call();
  out = cell(1, 10);
  [out{:}] = Trelvikf(args{:});
  shapes = {[6 2], [6 2], [6 2], [6 1], [2 1], [2 1], [1 1], [6 1], [6 1], [1 1]};
  for k = 1:10
    check(isequal(size(out{k}), shapes{k}), 'output %d is %s, expected %s', k, ...
          mat2str(size(out{k})), mat2str(shapes{k}));
    check(isreal(out{k}) && ~issparse(out{k}), 'output %d is not real and full', k);
  end
  for k = 1:9
    check(isa(out{k}, 'double'), 'output %d is %s, not double', k, class(out{k}));
  end
  check(isa(out{10}, 'int32'), 'the exit code is %s, not int32', class(out{10}));
  check(any(out{10} == int32([0 1 2 3 4 6 7 9])) || out{10} < 0, ...
        'exit code %d is not one of the solver''s', out{10});
  check(exist('TrelvikOut.TXT', 'file') == 2, 'no run report in the working directory');

  % Same call with input 2 as a row vector and every input padded with values
  % that must not be read: identical results.
  padded = args;
  padded{2} = [args{2}(:)', 99, 99];
  for k = 3:10
    padded{k} = [args{k}(:)', NaN, -1e9, 7];
  end
  again = cell(1, 10);
  [again{:}] = Trelvikf(padded{:});
  for k = 1:10
    check(isequaln(again{k}, out{k}), 'output %d changes when unread values change', k);
  end
  % Bound arrays may come as 6 x 2 and 2 x 2 matrices (lower bounds in column 1).
  shaped = args;
  shaped{7} = reshape(args{7}, 6, 2);
  shaped{8} = reshape(args{8}, 2, 2);
  [again{:}] = Trelvikf(shaped{:});
  for k = 1:10
    check(isequaln(again{k}, out{k}), 'output %d changes with the shape of the bound arrays', k);
  end
end
