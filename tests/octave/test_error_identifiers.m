% Every error of Trelvikf carries an identifier of its kind (the messages are
% checked elsewhere), so scripts can catch one kind and let others through.
function test_error_identifiers()
  args = six_point_call();
  cases = {
    'Trelvikf:inputCount',  10, args(1:9)
    'Trelvikf:outputCount', 9,  args
    'Trelvikf:badShape',    10, [{zeros(5, 2)}, args(2:end)]
    'Trelvikf:badInput',    10, [{int32(zeros(6, 2))}, args(2:end)]
    'Trelvikf:badInput',    10, [args(1:2), {'abcdef'}, args(4:end)]
  };
  for k = 1:rows(cases)
    [id, nout, call_args] = cases{k, :};
    outputs = cell(1, nout);
    try
      [outputs{:}] = Trelvikf(call_args{:});
      error('case %d: the call succeeded', k);
    catch err
      check(strcmp(err.identifier, id), 'case %d: expected identifier %s, got "%s"', k, id, ...
            err.identifier);
    end
  end
end
