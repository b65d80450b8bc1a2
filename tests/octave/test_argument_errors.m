% The three argument errors, in their order, as Octave shows them.
function test_argument_errors()
  args = six_point_call();
  inputs = 'Trelvikf: This function requires ten input arguments';
  outputs = 'Trelvikf: This function requires ten output arguments';
  shape = 'Trelvikf: The matrix O3 must be (NPTS X 2)';

  expect_error(inputs, 10, args(1:9));
  expect_error(inputs, 0, args(1:9));
  expect_error(inputs, 10, [args, {1}]);
  expect_error(inputs, 10, {});
  expect_error(inputs, 9, [{zeros(5, 2)}, args(2:9)]);  % counts come before O3

  expect_error(outputs, 9, args);
  expect_error(outputs, 1, args);
  expect_error(outputs, 0, args);
  expect_error(outputs, 9, [{zeros(5, 2)}, args(2:end)]);

  for o3 = {zeros(5, 2), zeros(6, 3), zeros(2, 6), zeros(6, 1), zeros(0, 2), [], ...
            int32(zeros(5, 2)), 'abcdef', cell(6, 1), struct('x', 1), sparse(zeros(6, 3))}
    expect_error(shape, 10, [o3, args(2:end)]);
  end
end
