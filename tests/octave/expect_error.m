% EXPECT_ERROR  Calls Trelvikf with ARGS and NOUT outputs and checks that it
% fails with exactly the message EXPECTED.
function expect_error(expected, nout, args)
  outputs = cell(1, nout);
  try
    if nout == 0
      Trelvikf(args{:});
    else
      [outputs{:}] = Trelvikf(args{:});
    end
  catch err
    check(strcmp(err.message, expected), 'expected error "%s", got "%s"', expected, err.message);
    return;
  end
  error('expected error "%s", but the call succeeded', expected);
end
